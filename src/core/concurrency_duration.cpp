/*
 * concurrency_duration falls back to 60 seconds when the settings' period, counted in whole
 * milliseconds, would overflow a signed 64-bit count. expiry_after adds a duration to now and
 * throws when the sum passes the last instant the date-time columns hold.
 */
#include "core/concurrency_duration.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

#include "error/error.hpp"

namespace tavrin::core {

Duration concurrency_duration(const context::Settings& settings) {
  constexpr std::uint64_t kMaxMillis = std::numeric_limits<std::int64_t>::max();
  const Duration period = settings.default_concurrency_control_period;
  // Whole seconds are compared first; only at the boundary second do the nanos, cut to
  // milliseconds, decide.
  const bool fits = period.secs < kMaxMillis / 1000 ||
                    (period.secs == kMaxMillis / 1000 && period.nanos / 1'000'000 <= kMaxMillis % 1000);
  return fits ? period : Duration::seconds(60);
}

db::Timestamp expiry_after(db::Timestamp now, Duration duration) {
  using namespace std::chrono;
  // The last instant the date-time columns hold.
  constexpr db::Timestamp kLatest = sys_days{year{9999} / December / 31} + days{1} - microseconds{1};
  if (now <= kLatest) {
    // headroom is cut to whole seconds, so the seconds check can pass while the added microseconds
    // still overshoot; the check on expiry catches that.
    const auto headroom = duration_cast<seconds>(kLatest - now).count();
    if (duration.secs <= static_cast<std::uint64_t>(headroom)) {
      const auto expiry = now + seconds(static_cast<std::int64_t>(duration.secs)) + microseconds(duration.nanos / 1000);
      if (expiry <= kLatest) return expiry;
    }
  }
  throw TavrinError::body_failure("concurrency expiry is out of range");
}

}  // namespace tavrin::core
