// Floats as text: the shortest digits that read back as the value, laid out
// as Python shows them in reprs, warnings and YAML errors, or without exponent
// for error messages that quote a setting.
#pragma once

#include <string>

namespace tavrin::utils {

// Always with a point or an exponent: 1.0, 0.5, 1e16, 1.5e-5, inf, -inf, NaN.
// Plain decimals from 1e-4 up to 1e16, exponent form outside.
std::string float_debug_text(double value);

// Never in exponent form, and no ".0" for whole numbers: -1, 0.5,
// 100000000000000000000, 0.0000001, NaN, inf.
std::string plain_float_text(double value);

}  // namespace tavrin::utils
