// Conversions between UTC instants and the wall-clock time of a zone.
#pragma once

#include <chrono>
#include <optional>

namespace tavrin::cron {

// `Local` is the process's zone (the TZ variable, read by tzset()).
enum class Zone { Local, Utc };

// What a clock on the wall in `zone` shows at `instant`.
std::chrono::local_seconds to_wall(std::chrono::sys_seconds instant, Zone zone);

// The earliest instant at which the wall clock in `zone` shows `wall`; empty when a
// daylight-saving change skips that wall time.
std::optional<std::chrono::sys_seconds> earliest_instant(std::chrono::local_seconds wall, Zone zone);

}  // namespace tavrin::cron
