// The next run the recurring tasks page shows: the scheduler's reading of the
// schedule, in the host's zone, written as UTC.
#include <gtest/gtest.h>

#include "control_plane/control_plane.hpp"
#include "support/scoped_time_zone.hpp"

namespace tavrin::control_plane {
namespace {

using namespace std::chrono;

// 2026-03-10 10:20:30.250 UTC
const db::Timestamp kNow = sys_days{2026y / March / 10} + 10h + 20min + 30s + 250ms;

TEST(NextRunTest, FollowsTheSchedulersZoneAndIsWrittenInUtc) {
  const struct {
    const char* zone;
    const char* schedule;
    std::optional<std::string> next;
  } cases[] = {
      {"UTC", "* * * * *", "2026-03-10 10:21:00"},
      {"UTC", "45 * * * * *", "2026-03-10 10:20:45"},  // six fields: the second first
      {"UTC", "* * * * * *", "2026-03-10 10:20:31"},    // never the current second
      {"UTC", "0 9 * * *", "2026-03-11 09:00:00"},
      // 09:00 in UTC+5 is 04:00 UTC, the time the scheduler really runs it.
      {"XXX-5", "0 9 * * *", "2026-03-11 04:00:00"},
      {"XXX-5", "every day at 9am", "2026-03-11 04:00:00"},  // a phrase: seven fields, the year dropped
      {"America/New_York", "0 9 * * *", "2026-03-10 13:00:00"},
      {"UTC", "not a schedule", std::nullopt},
      {"UTC", "0 0 30 2 *", std::nullopt},  // 30 February never comes
  };
  for (const auto& c : cases) {
    test_support::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(ControlPlane::calculate_next_run(c.schedule, kNow), c.next) << c.zone << " " << c.schedule;
  }
}

}  // namespace
}  // namespace tavrin::control_plane
