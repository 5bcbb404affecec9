// Points in time and thresholds that an operator passes as seconds since the
// Unix epoch (UTC), checked before any database work.
#pragma once

#include <optional>
#include <string_view>

#include "db/value.hpp"
#include "utils/duration.hpp"

namespace tavrin::admin {

// The whole seconds are floored, so -1.5 is half a second after 23:59:58 of
// the last day of 1969. Throws TavrinError (InvalidArgument) "{name} cannot be
// NaN", "{name} cannot be infinite" or "{name}: timestamp {seconds} is out of
// range" (years -262143 to 262142).
std::optional<db::Timestamp> parse_optional_timestamp(std::string_view name, std::optional<double> seconds);

// The cut-off of a finished-job clean-up: `finished_before` converted as
// above, or `now` minus `clear_after`. Throws TavrinError (InvalidArgument)
// "finished_before cannot be NaN", "finished_before cannot be infinite",
// "Invalid timestamp: {} is out of range", or "Invalid
// clear_finished_jobs_after duration: {}" for a duration that a signed count of
// milliseconds cannot hold or that reaches before the earliest date-time.
db::Timestamp cleanup_threshold(std::optional<double> finished_before, Duration clear_after, db::Timestamp now);

}  // namespace tavrin::admin
