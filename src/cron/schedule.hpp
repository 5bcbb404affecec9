// Cron schedules: parsing and the search for the next occurrence.
//
// Syntax. Five fields "minute hour day-of-month month day-of-week" (the second is 0), or six
// with the second first; blanks of any length separate them, and any other count is an error.
// Each field is a comma-separated list of
//   *            every value          (`?` too, in the two day fields)
//   7            one value
//   1-5          a range
//   */15  1-30/5  5/15   steps over all values, a range, or from a value to the field's end
// Months take JAN-DEC and days of week SUN-SAT, in any case; 0 and 7 are both Sunday.
// The whole text may instead be one macro: @yearly, @annually, @monthly, @weekly, @daily,
// @midnight or @hourly (midnight of 1 January, of the 1st, of Sunday, of every day; every
// full hour).
//
// Days. A day matches when its day of month AND its day of week both match; since a wildcard
// admits every day, a wildcard in one of the two fields leaves the other to decide alone.
//
// Time zones. In `Zone::Local` the fields are wall-clock times of the process's zone (the TZ
// variable; after changing it call tzset()). Occurrences follow real time across
// daylight-saving changes: a wall time that the clock skips when it is set forward occurs at
// the first instant after the gap (once, however many skipped times match), and a wall time
// that the clock shows twice when it is set back occurs at each of the two instants.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "cron/field.hpp"
#include "cron/parse_error.hpp"
#include "cron/wall_clock.hpp"

namespace tavrin::cron {

// A UTC instant, to the microsecond (the same type as the database layer's timestamps).
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

class Schedule {
 public:
  // The admitted values of each field, bit v for value v. Months and days of month count from
  // 1; days of week run 0 (Sunday) to 6.
  struct Fields {
    ValueSet second = 0;
    ValueSet minute = 0;
    ValueSet hour = 0;
    ValueSet day_of_month = 0;
    ValueSet month = 0;
    ValueSet day_of_week = 0;
  };

  // Throws ParseError, whose message says which field is wrong and why.
  static Schedule parse(std::string_view expression);

  // The first occurrence strictly after `after`, evaluated in `zone`. Empty when the schedule
  // never matches again (e.g. 30 February); the search looks at most one full calendar cycle
  // (400 years) ahead, which is enough to find any date the fields can describe.
  std::optional<Timestamp> next_after(Timestamp after, Zone zone) const;

  const Fields& fields() const noexcept { return fields_; }

 private:
  explicit Schedule(const Fields& fields) : fields_(fields) {}

  Fields fields_;
};

}  // namespace tavrin::cron
