/*
 * Formats a UTC time as a calendar date and a clock time from its whole seconds, then appends the
 * fraction in 3, 6 or 9 digits.
 */
#include "utils/datetime_text.hpp"

#include <fmt/format.h>

namespace tavrin::utils {

std::string format_document_datetime(std::chrono::sys_seconds whole, std::chrono::nanoseconds fraction) {
  using namespace std::chrono;
  // Flooring, not truncating, keeps times before 1970 on the right day with a non-negative time of
  // day.
  const auto day = floor<days>(whole);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{whole - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  const auto nanos = fraction.count();
  if (nanos == 0) return text;
  // 250,000,000 ns becomes ".250"; 123,000 ns falls through to ".000123".
  if (nanos % 1'000'000 == 0) return text + fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return text + fmt::format(".{:06}", nanos / 1'000);
  return text + fmt::format(".{:09}", nanos);
}

}  // namespace tavrin::utils
