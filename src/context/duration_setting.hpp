// The one rule for the values a duration setting takes, wherever they come
// from (keyword, environment or queue file): a non-negative number of seconds
// that the roles' clock can count, and never zero where the setting is a
// timer's period. A value that breaks it is refused with a warning, and the
// setting keeps what the next source (or the default) gives; a value past the
// clock's range, up to infinity, is held at the longest it counts, also with a
// warning, since a shorter default would undo what the user asked for ("keep
// for good"). NaN and negative values are refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/kwargs.hpp"
#include "utils/duration.hpp"

namespace tavrin::context {

// The clock counts nanoseconds in 64 bits; a quarter of that leaves room for
// a deadline (now plus the value) and for three heartbeats (the maintenance period).
inline constexpr Duration kLongestDuration =
    Duration::seconds(static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 4 / 1'000'000'000));

// The warning for a value past kLongestDuration, or none when it is within.
std::optional<std::string> beyond_clock_range(Duration value);

// A value read for the duration setting `key`: the duration it takes (none
// when refused), and the warning to log, if any (the text a warning shows
// after the source's name).
struct DurationReading {
  std::optional<Duration> value;
  std::string warning;
};

// The rule applied to `value`. `asked` is the number of seconds the value was
// read from, when there was one: a positive number that rounded to zero
// nanoseconds is finer than the clock.
DurationReading checked_duration(std::string_view key, Duration value, std::optional<double> asked);

// Seconds that no Duration holds but that ask for no less than the longest:
// 2^64 or more, infinity included (not NaN). Held at kLongestDuration with the
// warning of beyond_clock_range; none for any other number.
std::optional<DurationReading> held_past_duration_range(double seconds);

DurationReading read_duration_keyword(std::string_view key, const KwargValue& value);
DurationReading read_duration_env(std::string_view key, std::string_view text);

}  // namespace tavrin::context
