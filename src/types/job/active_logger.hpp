// ActiveLogger: the logger a job reaches as `self.logger`. Its methods write
// the given text, as it is, at their level under the target tavrin::types.
#pragma once

#include <pybind11/pytypes.h>

namespace tavrin::types {

// A new logger object (it has no state). Needs the interpreter lock.
pybind11::object new_active_logger();

}  // namespace tavrin::types
