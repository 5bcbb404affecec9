// Durations from keyword values and environment texts.
#pragma once

#include <optional>
#include <string_view>

#include "context/kwargs.hpp"
#include "utils/duration.hpp"

namespace tavrin::context {

// Accepted when finite, not negative (-0.0 is zero) and below 2^64 seconds;
// the fraction is rounded to the nearest nanosecond, ties to even.
std::optional<Duration> duration_from_secs_f64(double seconds);

// A non-negative datetime.timedelta, else an int of whole seconds, else
// anything float() accepts, by duration_from_secs_f64.
std::optional<Duration> parse_py_duration(const KwargValue& value);

// A decimal floating-point text by duration_from_secs_f64, else a text of
// whole seconds by parse_u64_text (which reaches the integers near 2^64 that
// a double rounds out of range).
std::optional<Duration> parse_duration_f64_env(std::string_view text);

}  // namespace tavrin::context
