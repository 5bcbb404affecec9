#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cron/schedule.hpp"
#include "support/scoped_time_zone.hpp"

namespace tavrin::cron {
namespace {

using namespace std::chrono;

using test_support::ScopedTimeZone;

// "YYYY-MM-DD HH:MM:SS[.ffffff]" followed by "Z" or an offset "+HH:MM"/"-HH:MM".
Timestamp instant(const std::string& text) {
  int y, mo, d, h, mi, s, n = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6)
    throw std::invalid_argument("bad test time " + text);
  std::string rest = text.substr(n);
  microseconds fraction{0};
  if (rest.starts_with('.')) {
    fraction = microseconds{std::stoi(rest.substr(1, 6))};
    rest = rest.substr(7);
  }
  minutes offset{0};
  if (rest != "Z") {
    int oh = std::stoi(rest.substr(1, 2));
    int om = std::stoi(rest.substr(4, 2));
    offset = minutes{(oh * 60 + om) * (rest[0] == '-' ? -1 : 1)};
  }
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + fraction - offset;
}

std::string utc_text(std::optional<Timestamp> t) {
  if (!t) return "none";
  auto secs = floor<seconds>(*t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss time{secs - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

struct NextCase {
  std::string expression;
  std::string after;
  std::string expected;  // empty: no occurrence
};

void expect_next(const NextCase& c, Zone zone) {
  SCOPED_TRACE(c.expression + " after " + c.after);
  auto next = Schedule::parse(c.expression).next_after(instant(c.after), zone);
  EXPECT_EQ(utc_text(next), c.expected.empty() ? "none" : utc_text(instant(c.expected)));
}

const NextCase kUtcCases[] = {
    {"*/5 * * * *", "2024-01-01 12:00:30Z", "2024-01-01 12:05:00Z"},
    {"0 12 * * *", "2024-01-01 12:00:00Z", "2024-01-02 12:00:00Z"},
    {"0 12 * * *", "2024-01-01 11:59:59.999999Z", "2024-01-01 12:00:00Z"},
    {"0 12 * * *", "2024-01-01 12:00:00.000001Z", "2024-01-02 12:00:00Z"},
    {"30 * * * * *", "2024-01-01 00:00:30Z", "2024-01-01 00:01:30Z"},
    {"*/20 * * * * *", "2024-01-01 23:59:40Z", "2024-01-02 00:00:00Z"},
    {"10-40/10 * * * *", "2024-01-01 00:40:00Z", "2024-01-01 01:10:00Z"},
    {"0 0 */6 * * *", "2024-01-01 18:00:00Z", "2024-01-02 00:00:00Z"},
    // Month ends.
    {"0 0 31 * *", "2024-04-01 00:00:00Z", "2024-05-31 00:00:00Z"},
    {"0 0 31 * *", "2024-01-31 00:00:00Z", "2024-03-31 00:00:00Z"},
    {"0 0 30 * *", "2023-01-30 00:00:00Z", "2023-03-30 00:00:00Z"},
    {"59 23 31 12 *", "2024-12-31 23:59:00Z", "2025-12-31 23:59:00Z"},
    {"0 0 1 * *", "2024-12-15 08:00:00Z", "2025-01-01 00:00:00Z"},
    {"0 0 1 JAN,JUL *", "2024-07-01 00:00:00Z", "2025-01-01 00:00:00Z"},
    // Leap days, including a century that is not a leap year.
    {"0 0 29 2 *", "2024-02-28 12:00:00Z", "2024-02-29 00:00:00Z"},
    {"0 0 29 2 *", "2024-03-01 00:00:00Z", "2028-02-29 00:00:00Z"},
    {"0 0 29 2 *", "2096-03-01 00:00:00Z", "2104-02-29 00:00:00Z"},
    {"0 0 * 2 *", "2023-02-28 00:00:00Z", "2024-02-01 00:00:00Z"},
    // Day of month and day of week: both must match, a wildcard leaves the other alone.
    {"0 0 13 * FRI", "2024-01-01 00:00:00Z", "2024-09-13 00:00:00Z"},
    {"0 0 13 * *", "2024-01-01 00:00:00Z", "2024-01-13 00:00:00Z"},
    {"0 0 * * FRI", "2024-01-01 00:00:00Z", "2024-01-05 00:00:00Z"},
    {"0 0 ? * FRI", "2024-01-01 00:00:00Z", "2024-01-05 00:00:00Z"},
    {"0 0 1-31 * FRI", "2024-01-01 00:00:00Z", "2024-01-05 00:00:00Z"},
    {"0 0 1-7 * MON", "2024-01-02 00:00:00Z", "2024-02-05 00:00:00Z"},
    {"0 0 29 2 MON", "2024-01-01 00:00:00Z", "2044-02-29 00:00:00Z"},
    {"0 0 * * 7", "2024-01-01 00:00:00Z", "2024-01-07 00:00:00Z"},
    // Dates that never come.
    {"0 0 30 2 *", "2024-01-01 00:00:00Z", ""},
    {"0 0 31 4,6,9,11 *", "2024-01-01 00:00:00Z", ""},
};

TEST(CronNextOccurrence, Utc) {
  // A local zone with daylight saving must not leak into UTC evaluation.
  ScopedTimeZone berlin("Europe/Berlin");
  for (const auto& c : kUtcCases) expect_next(c, Zone::Utc);
}

// Europe/Berlin: 2024-03-31 02:00 CET jumps to 03:00 CEST; 2024-10-27 03:00 CEST falls back
// to 02:00 CET, so 02:00-02:59 happens twice.
const NextCase kBerlinCases[] = {
    {"0 9 * * *", "2024-01-10 12:00:00+01:00", "2024-01-11 09:00:00+01:00"},
    {"0 9 * * *", "2024-07-10 12:00:00+02:00", "2024-07-11 09:00:00+02:00"},
    {"0 9 * * *", "2024-03-30 12:00:00+01:00", "2024-03-31 09:00:00+02:00"},
    {"0 0 1 * *", "2024-03-15 00:00:00+01:00", "2024-04-01 00:00:00+02:00"},
    // Spring forward: 02:30 does not exist on 31 March and comes at the end of the gap.
    {"30 2 * * *", "2024-03-30 03:00:00+01:00", "2024-03-31 03:00:00+02:00"},
    {"30 2 * * *", "2024-03-31 03:00:00+02:00", "2024-04-01 02:30:00+02:00"},
    {"*/15 * * * *", "2024-03-31 01:50:00+01:00", "2024-03-31 03:00:00+02:00"},
    {"*/15 * * * *", "2024-03-31 03:00:00+02:00", "2024-03-31 03:15:00+02:00"},
    {"* * * * * *", "2024-03-31 01:59:59+01:00", "2024-03-31 03:00:00+02:00"},
    {"0 3 * * *", "2024-03-31 01:00:00+01:00", "2024-03-31 03:00:00+02:00"},
    // Fall back: 02:00-02:59 comes twice on 27 October. A task set for a time in it runs
    // once, at the first; one that runs every hour runs in both (below).
    {"30 2 * * *", "2024-10-26 03:00:00+02:00", "2024-10-27 02:30:00+02:00"},
    {"30 2 * * *", "2024-10-27 02:30:00+02:00", "2024-10-28 02:30:00+01:00"},
    {"30 2 * * *", "2024-10-27 02:30:00+01:00", "2024-10-28 02:30:00+01:00"},
    {"30 2 * * *", "2024-10-27 02:10:00+01:00", "2024-10-28 02:30:00+01:00"},
    {"45 2 * * *", "2024-10-27 02:50:00+02:00", "2024-10-28 02:45:00+01:00"},
    {"15 2 * * *", "2024-10-27 02:10:00+02:00", "2024-10-27 02:15:00+02:00"},
    {"*/20 * 2 * * *", "2024-10-27 02:59:50+02:00", "2024-10-28 02:00:00+01:00"},
    {"0 * * * *", "2024-10-27 01:30:00+02:00", "2024-10-27 02:00:00+02:00"},
    {"0 * * * *", "2024-10-27 02:00:00+02:00", "2024-10-27 02:00:00+01:00"},
    {"0 * * * *", "2024-10-27 02:00:00+01:00", "2024-10-27 03:00:00+01:00"},
    {"* * * * * *", "2024-10-27 02:59:59+02:00", "2024-10-27 02:00:00+01:00"},
    {"*/2 * * * * *", "2024-10-27 02:59:58+02:00", "2024-10-27 02:00:00+01:00"},
    {"0 3 * * *", "2024-10-27 02:30:00+01:00", "2024-10-27 03:00:00+01:00"},
    {"0 3 * * *", "2024-10-27 02:30:00+02:00", "2024-10-27 03:00:00+01:00"},
};

TEST(CronNextOccurrence, LocalAcrossDaylightSavingInBerlin) {
  ScopedTimeZone berlin("Europe/Berlin");
  for (const auto& c : kBerlinCases) expect_next(c, Zone::Local);
}

TEST(CronNextOccurrence, LocalFollowsTheTzVariable) {
  const NextCase c{"30 2 * * *", "2024-03-09 12:00:00-05:00", "2024-03-10 03:00:00-04:00"};
  ScopedTimeZone new_york("America/New_York");
  expect_next(c, Zone::Local);
}

// A zone one hour ahead of UTC in summer, whose changes fall at known instants: 2024-03-10
// 02:00 XST (02:00 UTC) jumps to 03:00 XDT; 2024-11-03 02:00 XDT (01:00 UTC) falls back to
// 01:00 XST.
constexpr const char* kRuleZone = "XST0XDT-1,M3.2.0/2,M11.1.0/2";

struct WalkCase {
  std::string expression;
  std::string from;
  std::string until;
  seconds step;  // in real time, between every two consecutive runs
  std::size_t runs;
};

// Follows the occurrences one after the other across a change that comes a few seconds in.
TEST(CronNextOccurrence, OccurrencesFollowRealTimeAcrossTheChanges) {
  ScopedTimeZone rule(kRuleZone);
  const WalkCase cases[] = {
      // Every wall time of the repeated hour comes twice: the task goes on every 2 s.
      {"*/2 * * * * *", "2024-11-03 00:59:54Z", "2024-11-03 02:00:00Z", 2s, 1803},
      {"0 * * * *", "2024-11-02 22:30:00Z", "2024-11-03 03:30:00Z", 1h, 5},
      // Across the gap real time goes on too; 02:00 XST and 03:00 XDT are one instant.
      {"*/2 * * * * *", "2024-03-10 01:59:54Z", "2024-03-10 02:00:06Z", 2s, 6},
      {"0 * * * *", "2024-03-10 00:30:00Z", "2024-03-10 04:30:00Z", 1h, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression + " from " + c.from);
    const Schedule schedule = Schedule::parse(c.expression);
    std::vector<Timestamp> runs;
    for (auto next = schedule.next_after(instant(c.from), Zone::Local); next && *next <= instant(c.until);
         next = schedule.next_after(*next, Zone::Local))
      runs.push_back(*next);
    ASSERT_EQ(runs.size(), c.runs);
    for (std::size_t i = 1; i < runs.size(); ++i)
      ASSERT_EQ(runs[i] - runs[i - 1], c.step) << utc_text(runs[i - 1]) << " -> " << utc_text(runs[i]);
  }
}

TEST(CronNextOccurrence, ATimeTheClockSkipsComesAtTheEndOfTheGap) {
  ScopedTimeZone rule(kRuleZone);
  const NextCase cases[] = {
      {"30 2 * * *", "2024-03-10 01:59:57Z", "2024-03-10 02:00:00Z"},
      {"30 2 * * *", "2024-03-10 02:00:00Z", "2024-03-11 01:30:00Z"},
      {"0 2 * * *", "2024-03-09 12:00:00Z", "2024-03-10 02:00:00Z"},
      {"59 2 10 3 *", "2024-01-01 00:00:00Z", "2024-03-10 02:00:00Z"},
      {"0 3 * * *", "2024-03-10 01:59:57Z", "2024-03-10 02:00:00Z"},
  };
  for (const auto& c : cases) expect_next(c, Zone::Local);
}

}  // namespace
}  // namespace tavrin::cron
