/*
 * Implements a sliding-window rate limit from two fixed-window counters. The window index is found
 * by floor division, and the current window's counter is incremented before both counts are read,
 * so the estimate includes this attempt. The previous window's count is weighted by the share of
 * the current window still to run. When the estimate exceeds the limit, the increment is undone
 * and solve_retry_at picks the retry time. Counter rows expire at the end of the next window, the
 * last moment they can serve as the previous count.
 */
#include "semaphore/rate_token.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "error/error.hpp"
#include "query_builder/rate_counters.hpp"
#include "semaphore/semaphore.hpp"

namespace tavrin::semaphore {
namespace {

namespace counters = query_builder::rate_counters;

// Years 1 to 9999, what the date-time columns hold.
db::Timestamp calendar_time(std::int64_t secs, const char* what) {
  constexpr std::int64_t kMinSecs = -62135596800;
  constexpr std::int64_t kMaxSecs = 253402300799;
  if (secs < kMinSecs || secs > kMaxSecs) {
    throw TavrinError::body_failure(fmt::format("rate-limit: invalid {} timestamp", what));
  }
  return db::Timestamp{std::chrono::seconds(secs)};
}

// Rounds toward negative infinity, whereas C++ `/` truncates toward zero. For example,
// floor_div(-7, 3): q = -2, the remainder is -1 and the signs differ, so the result is -3. This
// keeps window indices consistent for times before the epoch.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string rate_counter_key(std::string_view class_name, std::string_view bucket, std::int64_t window) {
  return fmt::format("rate:{}/{}:{}", class_name, bucket, window);
}

std::optional<db::Timestamp> try_consume_rate_token(db::Connection& conn, const query_builder::TableConfig& tables,
                                                    const RateAttempt& attempt, std::int64_t now_secs) {
  // A window below 1 second is raised to 1, which also keeps `window` from being a zero divisor
  // below.
  const std::int64_t window = std::max<std::int64_t>(1, attempt.window_secs);
  // With now_secs 125 and window 60: q = 2, elapsed = 5 and next_window_start = 180.
  const std::int64_t q = floor_div(now_secs, window);
  const std::int64_t elapsed = now_secs - q * window;
  const std::int64_t next_window_start = (q + 1) * window;
  const std::string current_key = rate_counter_key(attempt.class_name, attempt.bucket, q);
  const std::string previous_key = rate_counter_key(attempt.class_name, attempt.bucket, q - 1);
  // (q + 2) * window is the end of the next window: 240 in the example above.
  const db::Timestamp expires_at = calendar_time((q + 2) * window, "expires_at");
  const db::Timestamp now = calendar_time(now_secs, "now");

  counters::upsert_increment(conn, tables, current_key, expires_at, now);
  const auto counts = counters::fetch_two_counts(conn, tables, current_key, previous_key);
  // For example, current 8 and previous 10 with 15 of 60 s elapsed gives 8 + 0.75 * 10 = 15.5.
  const double estimate = static_cast<double>(counts.current) +
                          (1.0 - static_cast<double>(elapsed) / static_cast<double>(window)) * counts.previous;
  if (estimate <= static_cast<double>(attempt.max_per_window)) return std::nullopt;

  // Undoes this attempt's increment so that rejected attempts never count toward the window.
  counters::decrement(conn, tables, current_key);
  try {
    return solve_retry_at(counts.previous, attempt.max_per_window, estimate, now_secs, window, next_window_start,
                          attempt.job_id);
  } catch (const TavrinError&) {
    throw TavrinError::body_failure("rate-limit: invalid retry_at timestamp");
  }
}

}  // namespace tavrin::semaphore
