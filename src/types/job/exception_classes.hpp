// The module's own exception types as module attributes.
#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::types {

// Binds JobInterrupted, InvalidStepError and AbortEnqueue, in that order.
void register_exception_classes(pybind11::module_& m);

}  // namespace tavrin::types
