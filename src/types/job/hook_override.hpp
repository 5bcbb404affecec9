// Which hooks a job class defines in Python code.
#pragma once

#include <pybind11/pytypes.h>

#include "context/runnable.hpp"

namespace tavrin::types {

// True when the class's attribute `name` (inherited ones included) is a
// function written in Python, that is, has `__code__`. Never raises.
bool has_hook_override(pybind11::handle cls, const char* name);

// The seven flags of the class, each by has_hook_override.
context::HookFlags read_hook_flags(pybind11::handle cls);

}  // namespace tavrin::types
