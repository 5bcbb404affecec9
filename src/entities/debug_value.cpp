/*
 * Writes record field values into a log string: integers as plain decimal, texts through
 * debug_quoted, and timestamps as a date and time with the fraction trimmed.
 */
#include "entities/debug_value.hpp"

#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "error/debug_text.hpp"

namespace tavrin::entities {

void append_debug(std::string& out, std::int64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void append_debug(std::string& out, std::int32_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void append_debug(std::string& out, std::string_view text) { out += debug_quoted(text); }

// floor to days rounds toward the past, so a time before the epoch still yields its own calendar
// date and a time of day between zero and 24 hours.
void append_debug(std::string& out, db::Timestamp ts) {
  using namespace std::chrono;
  const auto day = floor<days>(ts);
  const year_month_day date{day};
  const hh_mm_ss time{ts - day};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                 time.seconds().count());
  // The fewest of 3 or 6 digits that show the fraction exactly.
  const auto micros = time.subseconds().count();
  if (micros == 0) return;
  // A subsecond count of 250000 prints ".250"; 1500 is not a multiple of 1000 and prints
  // ".001500".
  if (micros % 1000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", micros / 1000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:06}", micros);
  }
}

}  // namespace tavrin::entities
