// The short text of a duration that log lines and reprs show: 3s, 1.5s,
// 250ms, 12.34µs, 800ns, 0ns.
#pragma once

#include <string>

#include "utils/duration.hpp"

namespace tavrin {

// The largest of s, ms, µs and ns in which the value is at least 1 (ns for
// zero), with every significant fractional digit and no trailing zeros.
std::string duration_text(Duration duration);

}  // namespace tavrin
