#include "cron/wall_clock.hpp"

#include <ctime>

namespace tavrin::cron {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

seconds local_utc_offset(sys_seconds instant) {
  std::time_t t = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return seconds{0};
  return seconds{local.tm_gmtoff};
}

}  // namespace

std::chrono::local_seconds to_wall(sys_seconds instant, Zone zone) {
  seconds offset = zone == Zone::Utc ? seconds{0} : local_utc_offset(instant);
  return std::chrono::local_seconds{instant.time_since_epoch() + offset};
}

std::optional<sys_seconds> earliest_instant(std::chrono::local_seconds wall, Zone zone) {
  sys_seconds as_if_utc{wall.time_since_epoch()};
  if (zone == Zone::Utc) return as_if_utc;

  // The offsets in force a day around the wall time cover both sides of any one transition;
  // an offset is right when the instant it gives really has that offset.
  std::optional<sys_seconds> earliest;
  for (auto probe : {as_if_utc - std::chrono::days{1}, as_if_utc, as_if_utc + std::chrono::days{1}}) {
    seconds offset = local_utc_offset(probe);
    sys_seconds candidate = as_if_utc - offset;
    if (local_utc_offset(candidate) == offset && (!earliest || candidate < *earliest))
      earliest = candidate;
  }
  return earliest;
}

}  // namespace tavrin::cron
