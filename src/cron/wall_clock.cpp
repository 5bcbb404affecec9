#include "cron/wall_clock.hpp"

#include <algorithm>
#include <ctime>

namespace tavrin::cron {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_seconds;

seconds local_utc_offset(sys_seconds instant) {
  std::time_t t = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return seconds{0};
  return seconds{local.tm_gmtoff};
}

// The first instant in (before, after] whose offset differs from that of `before`, given
// that `after` has another offset and one change lies between them.
sys_seconds offset_change(sys_seconds before, sys_seconds after) {
  const seconds old_offset = local_utc_offset(before);
  while (after - before > seconds{1}) {
    const sys_seconds middle = before + (after - before) / 2;
    (local_utc_offset(middle) == old_offset ? before : after) = middle;
  }
  return after;
}

}  // namespace

std::chrono::local_seconds to_wall(sys_seconds instant, Zone zone) {
  seconds offset = zone == Zone::Utc ? seconds{0} : local_utc_offset(instant);
  return std::chrono::local_seconds{instant.time_since_epoch() + offset};
}

std::vector<sys_seconds> instants_of(std::chrono::local_seconds wall, Zone zone) {
  const sys_seconds as_if_utc{wall.time_since_epoch()};
  if (zone == Zone::Utc) return {as_if_utc};

  // The offsets in force a day around the wall time cover both sides of any one change; an
  // offset is right when the instant it gives really has that offset.
  std::vector<seconds> offsets;
  for (sys_seconds probe : {as_if_utc - days{1}, as_if_utc, as_if_utc + days{1}})
    offsets.push_back(local_utc_offset(probe));
  std::vector<sys_seconds> instants;
  for (seconds offset : offsets) {
    const sys_seconds candidate = as_if_utc - offset;
    if (local_utc_offset(candidate) == offset) instants.push_back(candidate);
  }
  std::sort(instants.begin(), instants.end());
  instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
  if (!instants.empty()) return instants;

  // Set forward over it: the change lies between the instant the later offset gives (still
  // before it) and the one the earlier offset gives (already after it).
  const auto [smaller, larger] = std::minmax_element(offsets.begin(), offsets.end());
  return {offset_change(as_if_utc - *larger, as_if_utc - *smaller)};
}

std::optional<sys_seconds> next_setback(sys_seconds after, Zone zone) {
  if (zone == Zone::Utc) return std::nullopt;
  const sys_seconds day_later = after + days{1};
  if (local_utc_offset(day_later) >= local_utc_offset(after)) return std::nullopt;
  return offset_change(after, day_later);
}

}  // namespace tavrin::cron
