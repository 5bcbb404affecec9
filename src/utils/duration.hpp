// Durations as the settings hold them: whole seconds plus nanoseconds. The
// range goes past what std::chrono::nanoseconds can hold, so conversion saturates.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>

namespace tavrin {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999

  static constexpr Duration seconds(std::uint64_t s) { return {s, 0}; }
  static constexpr Duration millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }

  // A non-negative chrono duration, to the nanosecond.
  static constexpr Duration from_chrono(std::chrono::nanoseconds d) {
    return {static_cast<std::uint64_t>(d.count() / 1'000'000'000), static_cast<std::uint32_t>(d.count() % 1'000'000'000)};
  }

  bool is_zero() const { return secs == 0 && nanos == 0; }

  // Saturates at the largest representable chrono duration.
  std::chrono::nanoseconds to_chrono() const {
    constexpr std::uint64_t max_secs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (secs > max_secs) return std::chrono::nanoseconds::max();
    return std::chrono::seconds(static_cast<std::int64_t>(secs)) + std::chrono::nanoseconds(nanos);
  }
  double as_secs_f64() const { return static_cast<double>(secs) + nanos / 1e9; }

  auto operator<=>(const Duration&) const = default;
};

}  // namespace tavrin
