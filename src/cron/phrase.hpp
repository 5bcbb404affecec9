// English schedule phrases turned into cron expressions.
//
// The result has seven fields, "second minute hour day-of-month month day-of-week year", the
// year always `*`. Schedule::parse takes five or six fields, so callers drop the year first.
//
// Grammar (words are case-insensitive; any run of blanks separates them):
//   phrase   := every | "hourly" | daily | weekly | monthly | yearly
//   every    := "every" ( "second" | "minute" | "hour"
//                       | N ("second" | "seconds" | "minute" | "minutes" | "hour" | "hours")
//                       | "day" [at] | ("weekday" | "weekdays" | "weekend" | "weekends") [at]
//                       | days [at] | "month" [on-day] [at] | "year" [on-date] [at] )
//   daily    := "daily" [at]
//   weekly   := "weekly" [at]                       Sunday
//   monthly  := "monthly" [on-day] [at]
//   yearly   := ("yearly" | "annually") [on-date] [at]
//   days     := dayname { ("," | "and") {"," | "and"} dayname }
//   dayname  := "monday" | "mon" | "mondays" | ... | "sunday" | "sun" | "sundays"
//   on-day   := "on" ["the"] ordinal                the 1st when left out
//   on-date  := "on" ( monthname ["the"] ordinal | ["the"] ordinal ["of"] monthname )
//                                                   1 January when left out
//   ordinal  := 1-31, bare or with st/nd/rd/th (and the day must exist in the month)
//   at       := "at" time                           midnight when left out
//   time     := "noon" | "midnight" | H ["am"|"pm"] | H:MM ["am"|"pm"]
//               (am/pm attached or apart; with it H is 1-12, without it 0-23)
// N is 1-59 for seconds and minutes, 1-23 for hours; "every N units" becomes */N, which
// starts again at each minute, hour or day.
//
// Examples: "every 5 minutes" -> "0 */5 * * * * *"; "every weekday at 9am" ->
// "0 0 9 * * MON-FRI *"; "every year on january 1 at midnight" -> "0 0 0 1 1 * *".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::cron {

struct PhraseCron {
  std::string expression;
  // For "every N seconds|minutes|hours" whose N does not divide the minute, hour or day: when
  // the runs really come, e.g. for 7 seconds "at second 0, 7, ..., 56 of each minute: steps
  // of 7 s and of 4 s across the minute boundary".
  std::optional<std::string> uneven_steps;
};

// Empty for text outside the grammar (a cron expression included).
std::optional<PhraseCron> phrase_to_cron(std::string_view phrase);

}  // namespace tavrin::cron
