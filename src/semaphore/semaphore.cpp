#include "semaphore/semaphore.hpp"

#include <cmath>
#include <limits>

#include "db/error.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::semaphore {

using query_builder::col;
using query_builder::Fragment;

namespace {

db::Timestamp expiry_from(db::Timestamp now, std::optional<std::chrono::seconds> duration) {
  return now + std::chrono::duration_cast<std::chrono::microseconds>(duration.value_or(kDefaultExpiry));
}

// value = value + delta, when `guard` (value > 0, value < limit) holds.
bool step_value(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key, int delta,
                Fragment guard, db::Timestamp expiry, db::Timestamp now) {
  auto update = query_builder::Update::table_(tables.semaphores)
                    .set_expr("value", Fragment(col("value")).sql(delta > 0 ? " + 1" : " - 1"))
                    .set("expires_at", expiry)
                    .set("updated_at", now)
                    .and_where(query_builder::eq(col("key"), std::string(key)))
                    .and_where(std::move(guard));
  return query_builder::execute_update(conn, update) > 0;
}

}  // namespace

bool acquire_semaphore(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                       std::int32_t limit, std::optional<std::chrono::seconds> duration) {
  const auto now = db::now_utc();
  const auto expiry = expiry_from(now, duration);
  auto take = [&] { return step_value(conn, tables, key, -1, query_builder::gt(col("value"), std::int64_t{0}), expiry, now); };
  // An existing row with a free slot is the common case: one statement.
  if (take()) return true;
  auto insert = query_builder::Insert::into(tables.semaphores, {"key", "value", "expires_at", "created_at", "updated_at"})
                    .row({std::string(key), std::int64_t{limit} - 1, expiry, now, now});
  if (query_builder::insert_if_absent(conn, std::move(insert), "key") != 0) return true;
  // Another acquirer created the row between our two statements.
  return take();
}

bool release_semaphore(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                       std::int32_t limit, std::optional<std::chrono::seconds> duration) {
  const auto now = db::now_utc();
  const auto expiry = expiry_from(now, duration);
  if (step_value(conn, tables, key, +1, query_builder::lt(col("value"), std::int64_t{limit}), expiry, now))
    return true;
  auto refresh = query_builder::Update::table_(tables.semaphores)
                     .set("expires_at", expiry)
                     .set("updated_at", now)
                     .and_where(query_builder::eq(col("key"), std::string(key)));
  return query_builder::execute_update(conn, refresh) > 0;
}

db::Timestamp solve_retry_at(std::int32_t previous_count, std::int32_t limit, double estimated_count,
                             std::int64_t now_secs, std::int64_t window_secs, std::int64_t next_window_start,
                             std::int64_t job_id) {
  std::int64_t base;
  if (previous_count < 1) {
    base = next_window_start;
  } else {
    double excess = estimated_count - static_cast<double>(limit);
    if (std::isnan(excess) || excess < 0) excess = 0;
    const double fraction = std::min(excess / previous_count, 1.0);
    const double wait = std::ceil(fraction * static_cast<double>(window_secs));
    std::int64_t wait_secs = 0;
    if (!std::isnan(wait)) {
      wait_secs = wait >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                  : wait <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                    : static_cast<std::int64_t>(wait);
    }
    if (__builtin_add_overflow(now_secs, wait_secs, &base)) base = std::numeric_limits<std::int64_t>::max();
  }
  if (now_secs < std::numeric_limits<std::int64_t>::max()) base = std::max(base, now_secs + 1);
  // The calendar the database columns can hold: years 1 to 9999.
  constexpr std::int64_t kMinSecs = -62135596800;  // 0001-01-01
  constexpr std::int64_t kMaxSecs = 253402300799;  // 9999-12-31 23:59:59
  if (base < kMinSecs || base > kMaxSecs) throw db::DbError::custom("rate-limit: invalid retry_at timestamp");
  const std::int64_t spread_ms = window_secs * (job_id < 0 ? -(job_id % 1000) : job_id % 1000);
  return db::Timestamp{std::chrono::seconds(base)} + std::chrono::milliseconds(spread_ms);
}

}  // namespace tavrin::semaphore
