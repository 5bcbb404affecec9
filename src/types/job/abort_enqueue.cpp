/*
 * Builds the AbortEnqueue exception type, derived directly from Exception, inside a function-local
 * static LazyClass so that every call returns the same class object.
 */
#include "types/job/abort_enqueue.hpp"

#include "types/support/python_class_support.hpp"

namespace tavrin::types {

pybind11::handle abort_enqueue_class() {
  static LazyClass cls([] {
    return PyErr_NewExceptionWithDoc("tavrin.AbortEnqueue",
                                     "Raise in a job's before_enqueue hook to abort the enqueue.",
                                     PyExc_Exception, nullptr);
  });
  return cls.get();
}

}  // namespace tavrin::types
