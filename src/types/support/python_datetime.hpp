// Job times between Python and the stored form (UTC, microseconds, no zone).
#pragma once

#include <optional>

#include <pybind11/pytypes.h>

#include "db/value.hpp"

namespace tavrin::types {

// A naive datetime.datetime holding the UTC time. Needs the interpreter lock.
pybind11::object naive_datetime(db::Timestamp time);

// Whether the time lies within the years 1 to 9999, which Python's datetime holds.
bool fits_python_datetime(db::Timestamp time);

// The instant `seconds` after 1970-01-01 00:00:00 UTC: the whole seconds
// truncated toward zero, the fraction to the nearest microsecond (a negative
// one counts as zero).
// Empty when the time does not fit a Python datetime or `seconds` is not finite.
std::optional<db::Timestamp> timestamp_from_epoch_seconds(double seconds);

}  // namespace tavrin::types
