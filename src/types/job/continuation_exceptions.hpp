// The exceptions a job's steps raise: tavrin.JobInterrupted stops a job at a
// checkpoint so it can be enqueued again, tavrin.InvalidStepError reports
// steps declared out of order. Both are created once per process, on first
// use, under the interpreter lock.
#pragma once

#include <pybind11/pytypes.h>

namespace tavrin::types {

pybind11::handle job_interrupted_class();
pybind11::handle invalid_step_error_class();

}  // namespace tavrin::types
