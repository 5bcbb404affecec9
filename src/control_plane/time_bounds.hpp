// The "since" and "until" filters of the failed-job list, read as UTC
// date-times for the bulk failed-job actions.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "control_plane/models.hpp"
#include "db/value.hpp"

namespace tavrin::control_plane {

struct TimeBounds {
  std::optional<db::Timestamp> since;
  std::optional<db::Timestamp> until;
};

// Each bound, when given, is an RFC 3339 date-time with an offset or "Z"
// (converted to UTC), or "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD HH:MM:SS" (read
// as UTC). Otherwise the text "since: invalid timestamp '{value}': {reason}"
// (or "until: ..."); `since` is reported first.
std::variant<TimeBounds, std::string> parse_time_bounds(const models::Pagination& filters);

}  // namespace tavrin::control_plane
