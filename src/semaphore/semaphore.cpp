/*
 * Runs concurrency semaphores as short sequences of conditional statements on the semaphores
 * table. Each statement moves the row's expiry to now plus the given duration, or plus the 120 s
 * default. Acquire tries the cheap update first, then an insert, then the update again. The file
 * also computes the retry time that the rate limiter hands back to a rejected job.
 */
#include "semaphore/semaphore.hpp"

#include <cmath>
#include <limits>

#include "error/error.hpp"
#include "query_builder/semaphores.hpp"

namespace tavrin::semaphore {
namespace {

namespace semaphores = query_builder::semaphores;

db::Timestamp expiry_from(db::Timestamp now, std::optional<std::chrono::seconds> duration) {
  // The duration is converted to microseconds before it is added to the timestamp.
  return now + std::chrono::duration_cast<std::chrono::microseconds>(duration.value_or(kDefaultExpiry));
}

}  // namespace

bool acquire_semaphore(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                       std::int32_t limit, db::Timestamp now, std::optional<std::chrono::seconds> duration) {
  const auto expiry = expiry_from(now, duration);
  // An existing row with a free slot is the common case: one statement.
  if (semaphores::take_slot(conn, tables, key, expiry, now)) return true;
  // The row is created with limit - 1 free slots because the acquirer that creates it takes one.
  // The insert reports false when the row already exists.
  if (semaphores::insert_if_absent(conn, tables, key, std::int64_t{limit} - 1, expiry, now)) return true;
  // Another acquirer created the row between our two statements.
  return semaphores::take_slot(conn, tables, key, expiry, now);
}

bool release_semaphore(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                       std::int32_t limit, db::Timestamp now, std::optional<std::chrono::seconds> duration) {
  const auto expiry = expiry_from(now, duration);
  // Short-circuit: the expiry is refreshed only when return_slot changed nothing.
  return semaphores::return_slot(conn, tables, key, limit, expiry, now) ||
         semaphores::refresh_expiry(conn, tables, key, expiry, now);
}

db::Timestamp solve_retry_at(std::int32_t previous_count, std::int32_t limit, double estimated_count,
                             std::int64_t now_secs, std::int64_t window_secs, std::int64_t next_window_start,
                             std::int64_t job_id) {
  std::int64_t base;
  // With no previous-window count, nothing drains before the boundary, so the wait runs to the
  // next window's start.
  if (previous_count < 1) {
    base = next_window_start;
  } else {
    // For example, estimate 15.5, limit 10, previous 10 and window 60: excess 5.5, fraction 0.55,
    // wait ceil(33.0) = 33 s. The fraction is capped at 1, so the wait never exceeds one window.
    double excess = estimated_count - static_cast<double>(limit);
    if (std::isnan(excess) || excess < 0) excess = 0;
    const double fraction = std::min(excess / previous_count, 1.0);
    const double wait = std::ceil(fraction * static_cast<double>(window_secs));
    std::int64_t wait_secs = 0;
    if (!std::isnan(wait)) {
      // The value is clamped before the cast, because converting an out-of-range double to int64
      // is undefined behaviour.
      wait_secs = wait >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                  : wait <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                    : static_cast<std::int64_t>(wait);
    }
    // An overflowing sum saturates, and the range check below then rejects it.
    if (__builtin_add_overflow(now_secs, wait_secs, &base)) base = std::numeric_limits<std::int64_t>::max();
  }
  // The retry time is at least one second after now. The step is skipped when now_secs is the
  // maximum, where now_secs + 1 would overflow.
  if (now_secs < std::numeric_limits<std::int64_t>::max()) base = std::max(base, now_secs + 1);
  // The calendar the database columns can hold: years 1 to 9999.
  constexpr std::int64_t kMinSecs = -62135596800;  // 0001-01-01
  constexpr std::int64_t kMaxSecs = 253402300799;  // 9999-12-31 23:59:59
  if (base < kMinSecs || base > kMaxSecs) throw TavrinError::body_failure("rate-limit: invalid retry_at timestamp");
  // The spread is window_secs times |job_id| mod 1000, in milliseconds, so it stays below one
  // window. For example, job 1234 with window 60 gives 234 * 60 = 14040 ms. For negative ids, `%`
  // truncates, so negating it gives a non-negative factor.
  const std::int64_t spread_ms = window_secs * (job_id < 0 ? -(job_id % 1000) : job_id % 1000);
  return db::Timestamp{std::chrono::seconds(base)} + std::chrono::milliseconds(spread_ms);
}

}  // namespace tavrin::semaphore
