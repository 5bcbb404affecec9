/*
 * Applies the duration rule to values read from keywords and environment texts. Both readers parse
 * first and hand a parsed value to checked_duration. That function refuses a zero rounded down
 * from a positive number or set as a timer period, and holds values past kLongestDuration with a
 * warning. Input that does not parse gets a second chance through held_past_duration_range, so
 * 2^64 s or more, and infinity, become the longest duration rather than a refusal.
 */
#include "context/duration_setting.hpp"

#include <limits>

#include <fmt/format.h>

#include "context/duration_parsing.hpp"
#include "context/number_text.hpp"
#include "utils/float_text.hpp"

namespace tavrin::context {
namespace {

// Settings that drive a periodic timer with no floor of their own.
bool is_timer_period(std::string_view key) {
  return key == "worker_polling_interval" || key == "dispatcher_polling_interval" ||
         key == "process_heartbeat_interval";
}

DurationReading refused(std::string warning) { return {std::nullopt, std::move(warning)}; }

std::string beyond_range_text(double seconds) {
  return fmt::format("{} s is beyond the clock's range of {} s", utils::float_debug_text(seconds),
                     kLongestDuration.secs);
}

// float() of the keyword, where an int too large for a float counts as infinite.
std::optional<double> keyword_seconds(const KwargValue& value) {
  // A non-negative int too big for u64 whose float conversion also failed, such as 10**400, counts
  // as infinite and so is held rather than refused.
  if (value.is_int && !value.int_negative && !value.int_as_u64 && !value.as_float)
    return std::numeric_limits<double>::infinity();
  return value.as_float;
}

}  // namespace

std::optional<std::string> beyond_clock_range(Duration value) {
  if (value <= kLongestDuration) return std::nullopt;
  return beyond_range_text(value.as_secs_f64());
}

std::optional<DurationReading> held_past_duration_range(double seconds) {
  // Written as a negated comparison so that NaN, for which every comparison is false, yields none.
  if (!(seconds >= 0x1p64)) return std::nullopt;
  return DurationReading{kLongestDuration, beyond_range_text(seconds)};
}

DurationReading checked_duration(std::string_view key, Duration value, std::optional<double> asked) {
  // For example, 1e-10 s rounds to 0 ns and is refused, while an explicit 0 passes this check.
  if (value.is_zero() && asked && *asked > 0)
    return refused(fmt::format("{} s is below the clock's resolution of 1 ns", utils::float_debug_text(*asked)));
  // A zero that passes the resolution check is still refused for the three timer settings.
  if (value.is_zero() && is_timer_period(key)) return refused("0 s cannot be a timer's period");
  if (auto warning = beyond_clock_range(value)) return {kLongestDuration, std::move(*warning)};
  return {value, {}};
}

DurationReading read_duration_keyword(std::string_view key, const KwargValue& value) {
  if (const auto duration = parse_py_duration(value)) return checked_duration(key, *duration, value.as_float);
  if (const auto seconds = keyword_seconds(value))
    if (auto held = held_past_duration_range(*seconds)) return std::move(*held);
  // A number float() accepted but the parse refused, such as NaN or a negative, gets this warning.
  if (value.as_float) {
    return refused(fmt::format("seconds must be finite, non-negative, and within Duration range, got {}",
                               utils::float_debug_text(*value.as_float)));
  }
  return refused(fmt::format("expected timedelta or numeric seconds, got {}", value.type_repr));
}

DurationReading read_duration_env(std::string_view key, std::string_view text) {
  // The same text is parsed again as a double only to supply `asked` for the resolution check.
  if (const auto duration = parse_duration_f64_env(text))
    return checked_duration(key, *duration, parse_decimal_f64(text));
  if (const auto seconds = parse_decimal_f64(text))
    if (auto held = held_past_duration_range(*seconds)) return std::move(*held);
  return refused(fmt::format("failed to parse '{}' as duration", text));
}

}  // namespace tavrin::context
