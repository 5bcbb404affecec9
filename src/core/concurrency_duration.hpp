// How long a blocked job waits for a slot before the dispatcher may release it.
#pragma once

#include "context/settings.hpp"
#include "db/value.hpp"
#include "utils/duration.hpp"

namespace tavrin::core {

// The setting default_concurrency_control_period, or 60 s when its count of
// whole milliseconds exceeds what a signed 64-bit integer holds (the fraction
// below a millisecond does not count).
Duration concurrency_duration(const context::Settings& settings);

// now + duration; throws TavrinError (a body failure) "concurrency expiry is
// out of range" past the year 9999, which the date-time columns cannot hold.
db::Timestamp expiry_after(db::Timestamp now, Duration duration);

}  // namespace tavrin::core
