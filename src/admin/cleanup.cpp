/*
 * Deletes finished jobs older than a threshold in batches and counts those that remain clearable.
 * Both run on one pooled connection through with_connection, so failures carry each call's
 * message.
 */
#include "admin/cleanup.hpp"

#include <algorithm>
#include <limits>

#include "admin/call.hpp"
#include "query_builder/finished_jobs.hpp"

namespace tavrin::admin {

std::uint64_t clear_finished_jobs(const context::AppContext& ctx, std::uint64_t batch_size, db::Timestamp threshold,
                                  const std::function<void(std::chrono::milliseconds)>& pause) {
  const auto tables = ctx.table_config;
  // A batch size above the int64 range is capped at its maximum: 2^64 − 1 becomes 2^63 − 1.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(batch_size, std::numeric_limits<std::int64_t>::max()));
  return with_connection(ctx, "Failed to delete finished jobs: ", [&](db::Connection& conn) {
    std::uint64_t total = 0;
    // The loop ends on the first batch that deletes nothing, so the pause follows only batches
    // that removed rows and the total is the sum of all batches.
    while (const auto deleted = query_builder::finished_jobs::delete_batch(conn, tables, threshold, limit)) {
      total += deleted;
      pause(kCleanupPause);
    }
    return total;
  });
}

std::uint64_t count_clearable_jobs(const context::AppContext& ctx, db::Timestamp threshold) {
  const auto tables = ctx.table_config;
  return with_connection(ctx, "Failed to count clearable jobs: ", [&](db::Connection& conn) {
    return static_cast<std::uint64_t>(query_builder::finished_jobs::count_before(conn, tables, threshold));
  });
}

}  // namespace tavrin::admin
