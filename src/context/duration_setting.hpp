// The one rule for the values a duration setting takes, wherever they come
// from (keyword, environment or queue file): a non-negative number of seconds
// that the roles' clock can count, and never zero where the setting is a
// timer's period. A value that breaks it is refused with a warning, and the
// setting keeps what the next source (or the default) gives.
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

// Why setting `key` cannot work with `value`, or none when it can. `asked` is
// the number of seconds the value was read from, when there was one: a
// positive number that rounded to zero nanoseconds is finer than the clock.
std::optional<std::string> duration_problem(std::string_view key, Duration value, std::optional<double> asked);

// A value read for the duration setting `key`: the duration, or why it was
// refused (the text a warning shows after the source's name).
struct DurationReading {
  std::optional<Duration> value;
  std::string refused;
};

DurationReading read_duration_keyword(std::string_view key, const KwargValue& value);
DurationReading read_duration_env(std::string_view key, std::string_view text);

}  // namespace tavrin::context
