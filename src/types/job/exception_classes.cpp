/*
 * Publishes three exception classes on the module under their Python names, taking each from its
 * own accessor.
 */
#include "types/job/exception_classes.hpp"

#include "types/job/abort_enqueue.hpp"
#include "types/job/continuation_exceptions.hpp"

namespace tavrin::types {

void register_exception_classes(pybind11::module_& m) {
  m.attr("JobInterrupted") = types::job_interrupted_class();
  m.attr("InvalidStepError") = types::invalid_step_error_class();
  m.attr("AbortEnqueue") = types::abort_enqueue_class();
}

}  // namespace tavrin::types
