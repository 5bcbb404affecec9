// tavrin.AbortEnqueue: raised by a job's before_enqueue hook to skip the
// enqueue. Created once per process, on first use, under the interpreter lock.
#pragma once

#include <pybind11/pytypes.h>

namespace tavrin::types {

pybind11::handle abort_enqueue_class();

}  // namespace tavrin::types
