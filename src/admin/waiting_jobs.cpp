#include "admin/waiting_jobs.hpp"

#include <vector>

#include <fmt/format.h>

#include "admin/call.hpp"
#include "query_builder/admin_waiting.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"

namespace tavrin::admin {
namespace {

namespace waiting = query_builder::admin_waiting;
namespace ready = query_builder::ready_executions;

}  // namespace

bool unblock(const context::AppContext& ctx, std::int64_t job_id) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, fmt::format("Failed to unblock job {}: ", job_id), [&](db::Connection& conn) {
    const auto blocked = waiting::find_blocked_by_job_id_for_update(conn, tables, job_id);
    // SQLite takes no row lock, but its write transaction has the database to itself.
    if (!blocked || query_builder::blocked_executions::delete_by_id(conn, tables, blocked->id) == 0) return false;
    ready::insert(conn, tables, blocked->job_id, blocked->queue_name, blocked->priority, db::now_utc());
    return true;
  });
}

std::uint64_t unblock_all(const context::AppContext& ctx, const std::optional<std::string>& class_name,
                          const std::optional<std::string>& queue_name) {
  const auto tables = ctx.table_config;
  const auto lock = ctx.settings.use_skip_locked ? query_builder::Lock::ForUpdateSkipLocked
                                                 : query_builder::Lock::ForUpdate;
  return in_transaction(ctx, "Failed to unblock all blocked jobs: ", [&](db::Connection& conn) -> std::uint64_t {
    // Rows another transaction is releasing right now are left to it.
    const auto rows = waiting::find_blocked(conn, tables, class_name, queue_name, lock);
    if (rows.empty()) return 0;
    std::vector<std::int64_t> ids;
    std::vector<ready::ReadyEntry> entries;
    ids.reserve(rows.size());
    entries.reserve(rows.size());
    for (const auto& row : rows) {
      ids.push_back(row.id);
      entries.push_back({row.job_id, row.queue_name, row.priority});
    }
    const std::uint64_t deleted = waiting::delete_blocked_by_ids(conn, tables, ids);
    ready::insert_all(conn, tables, entries, db::now_utc());
    return deleted;
  });
}

bool cancel_blocked(const context::AppContext& ctx, std::int64_t job_id) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, fmt::format("Failed to cancel blocked job {}: ", job_id), [&](db::Connection& conn) {
    if (query_builder::blocked_executions::delete_by_job_id(conn, tables, job_id) == 0) return false;
    query_builder::jobs::delete_by_id(conn, tables, job_id);
    return true;
  });
}

bool cancel_scheduled(const context::AppContext& ctx, std::int64_t job_id) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, fmt::format("Failed to cancel scheduled job {}: ", job_id), [&](db::Connection& conn) {
    if (waiting::delete_scheduled_by_job_id(conn, tables, job_id) == 0) return false;
    query_builder::jobs::mark_finished(conn, tables, job_id, db::now_utc());
    return true;
  });
}

}  // namespace tavrin::admin
