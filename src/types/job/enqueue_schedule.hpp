// The scheduled time a bulk enqueue reads from a descriptor's options.
#pragma once

#include <optional>

#include <pybind11/pytypes.h>

#include "db/value.hpp"

namespace tavrin::types {

// `wait_until` (a datetime; naive ones are read as UTC), else `wait`
// (seconds as a number or a timedelta, counted to the millisecond from `now`);
// empty when neither is given or both are None. `options` is a dict.
// Failures are thrown as Python errors.
std::optional<db::Timestamp> scheduled_time(pybind11::handle options, db::Timestamp now);

}  // namespace tavrin::types
