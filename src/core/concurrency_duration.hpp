// How long a blocked job waits for a slot before the dispatcher may release it.
#pragma once

#include "context/settings.hpp"
#include "db/value.hpp"
#include "utils/duration.hpp"

namespace tavrin::core {

// The setting default_concurrency_control_period, or 60 s when it exceeds
// what a signed count of milliseconds can hold.
Duration concurrency_duration(const context::Settings& settings);

// now + duration; throws db::DbError (Custom) past the year 9999, which the
// date-time columns cannot hold.
db::Timestamp expiry_after(db::Timestamp now, Duration duration);

}  // namespace tavrin::core
