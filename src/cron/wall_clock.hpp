// Conversions between UTC instants and the wall-clock time of a zone.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace tavrin::cron {

// `Local` is the process's zone (the TZ variable, read by tzset()).
enum class Zone { Local, Utc };

// What a clock on the wall in `zone` shows at `instant`.
std::chrono::local_seconds to_wall(std::chrono::sys_seconds instant, Zone zone);

// The instants, earliest first, at which something set for `wall` happens: each instant at
// which the clock shows it (two when the clock is set back over it), or, when the clock is
// set forward over it, the first instant after that gap.
std::vector<std::chrono::sys_seconds> instants_of(std::chrono::local_seconds wall, Zone zone);

// The first instant within a day after `after` at which the clock in `zone` is set back.
std::optional<std::chrono::sys_seconds> next_setback(std::chrono::sys_seconds after, Zone zone);

}  // namespace tavrin::cron
