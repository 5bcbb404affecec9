// The resumable-step classes that job code uses: Continuable declares steps,
// StepContext carries one step's cursor and checkpoints, StepContextManager
// runs a step as a `with` block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <pybind11/pybind11.h>

#include "continuation/continuation_context.hpp"

namespace tavrin::types {

// Binds Continuable, StepContext and StepContextManager, in that order.
void register_continuation_classes(pybind11::module_& m);

// A new Continuable over `context` (the invocation's, with the job's saved
// state and the shutdown token).
pybind11::object new_continuable(std::shared_ptr<continuation::ContinuationContext> context);
// The context of a Continuable object; null for any other object.
std::shared_ptr<continuation::ContinuationContext> continuable_context(pybind11::handle obj);

// Raises the Python exception of a step error (JobInterrupted or InvalidStepError).
[[noreturn]] void raise_step_error(const continuation::StepError& error);

}  // namespace tavrin::types
