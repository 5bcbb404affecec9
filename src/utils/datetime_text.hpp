// Date-times as the job arguments document writes them.
#pragma once

#include <chrono>
#include <string>

namespace tavrin::utils {

// UTC without a zone designator: "2024-05-01T12:00:00", with a fraction only
// when there is one, in the fewest of 3, 6 or 9 digits that show it exactly
// ("…:00.250", "…:00.000123", "…:00.123456789"). `fraction` is below 1 s.
std::string format_document_datetime(std::chrono::sys_seconds whole, std::chrono::nanoseconds fraction);

// Any precision; split first so that microsecond times keep their whole range.
template <class Duration>
std::string format_document_datetime(std::chrono::sys_time<Duration> time) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(time);
  return format_document_datetime(whole, std::chrono::duration_cast<std::chrono::nanoseconds>(time - whole));
}

// The same with a blank between date and time, as log lines show it:
// "2024-05-01 12:00:00.250".
template <class Duration>
std::string format_spaced_datetime(std::chrono::sys_time<Duration> time) {
  std::string text = format_document_datetime(time);
  text[10] = ' ';
  return text;
}

}  // namespace tavrin::utils
