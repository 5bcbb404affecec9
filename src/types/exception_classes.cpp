/*
 * Attaches three exception classes that are built elsewhere to the module, under their Python
 * names.
 */
#include "types/exception_classes.hpp"

#include "context/abort_enqueue.hpp"
#include "continuation/exceptions.hpp"

namespace tavrin::types {

void register_exception_classes(pybind11::module_& m) {
  m.attr("JobInterrupted") = continuation::job_interrupted_class();
  m.attr("InvalidStepError") = continuation::invalid_step_error_class();
  m.attr("AbortEnqueue") = context::abort_enqueue_class();
}

}  // namespace tavrin::types
