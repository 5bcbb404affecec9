// Floats as Python shows them in reprs, warnings and YAML errors.
#pragma once

#include <string>

namespace tavrin::utils {

// The shortest text that reads back as `value`, always with a point or an
// exponent: 1.0, 0.5, 1e16, 1.5e-5, inf, -inf, NaN. Plain decimals from 1e-4
// up to 1e16, exponent form outside.
std::string float_debug_text(double value);

}  // namespace tavrin::utils
