// The client's keyword arguments read from Python into plain values.
#pragma once

#include <pybind11/pytypes.h>

#include "context/kwargs.hpp"

namespace tavrin::types {

// `dict` is a dict or None (no arguments). Every value is read once, the way
// the settings rules look at it; keys that are not str are left out. The
// caller holds the interpreter lock.
context::Kwargs kwargs_from_python(pybind11::handle dict);

}  // namespace tavrin::types
