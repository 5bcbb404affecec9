/*
 * Creates each of the two exception classes, both subclasses of Exception, on first call through a
 * function-local LazyClass, then returns that same class.
 */
#include "types/job/continuation_exceptions.hpp"

#include "types/support/python_class_support.hpp"

namespace tavrin::types {

pybind11::handle job_interrupted_class() {
  static types::LazyClass cls(
      [] { return PyErr_NewException("tavrin.JobInterrupted", PyExc_Exception, nullptr); });
  return cls.get();
}

pybind11::handle invalid_step_error_class() {
  static types::LazyClass cls(
      [] { return PyErr_NewException("tavrin.InvalidStepError", PyExc_Exception, nullptr); });
  return cls.get();
}

}  // namespace tavrin::types
