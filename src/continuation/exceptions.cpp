/*
 * Provides the two Python exception classes, tavrin.JobInterrupted and tavrin.InvalidStepError,
 * both subclasses of Exception. Each is held in a function-local static LazyClass built from a
 * PyErr_NewException callback.
 */
#include "continuation/exceptions.hpp"

#include "context/python_class_support.hpp"

namespace tavrin::continuation {

pybind11::handle job_interrupted_class() {
  static context::LazyClass cls(
      [] { return PyErr_NewException("tavrin.JobInterrupted", PyExc_Exception, nullptr); });
  return cls.get();
}

pybind11::handle invalid_step_error_class() {
  static context::LazyClass cls(
      [] { return PyErr_NewException("tavrin.InvalidStepError", PyExc_Exception, nullptr); });
  return cls.get();
}

}  // namespace tavrin::continuation
