// The Python class Execution: one claimed job handed to a Python worker
// thread, which lets the module run it (perform), reports the outcome of its
// own run (post), or asks for a retry under a strategy (retry). A job's
// outcome is stored once: a second perform or post is refused.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "worker/execution.hpp"

namespace tavrin::types {

// Binds Runnable, Execution (with its Metric), Continuable, StepContext and
// StepContextManager, in that order.
void register_execution_classes(pybind11::module_& m);

// A new Execution object that owns `execution`.
pybind11::object wrap_execution(std::shared_ptr<worker::Execution> execution);

}  // namespace tavrin::types
