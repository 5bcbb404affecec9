/*
 * Releases and cancels waiting jobs, one row or many, inside a caller's transaction, and wraps
 * each single-job change in its own transaction with a worded failure message and the current UTC
 * time. Every single-row change follows the same order: a locked read of the waiting row, a delete
 * whose count is checked, and only then the write to the ready or jobs table. If a concurrent
 * transaction removes the row first, the call writes nothing and returns none.
 */
#include "admin/waiting_jobs.hpp"

#include <vector>

#include <fmt/format.h>

#include "admin/call.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"

namespace tavrin::admin {
namespace {

namespace waiting = query_builder::admin_waiting;
namespace ready = query_builder::ready_executions;

}  // namespace

// SQLite takes no row locks, but its write transaction has the database to
// itself; the delete counts guard the other backends' locked reads as well.

std::optional<std::int64_t> unblock_row(db::Connection& tx, const query_builder::TableConfig& tables, RowRef row,
                                        db::Timestamp now) {
  const auto blocked = waiting::find_blocked_for_update(tx, tables, row);
  // A delete count of zero means another transaction removed the row between the read and the
  // delete; returning here keeps the job from being made ready a second time.
  if (!blocked || query_builder::blocked_executions::delete_by_id(tx, tables, blocked->id) == 0) return std::nullopt;
  // The ready row takes the blocked row's queue and priority, and the concurrency semaphore is not
  // touched.
  ready::insert(tx, tables, blocked->job_id, blocked->queue_name, blocked->priority, now);
  return blocked->job_id;
}

std::optional<std::int64_t> cancel_blocked_row(db::Connection& tx, const query_builder::TableConfig& tables,
                                               RowRef row) {
  const auto blocked = waiting::find_blocked_for_update(tx, tables, row);
  if (!blocked || query_builder::blocked_executions::delete_by_id(tx, tables, blocked->id) == 0) return std::nullopt;
  // A cancelled blocked job loses its jobs row entirely, while a cancelled scheduled job keeps it
  // and is marked finished.
  query_builder::jobs::delete_by_id(tx, tables, blocked->job_id);
  return blocked->job_id;
}

std::optional<std::int64_t> cancel_scheduled_row(db::Connection& tx, const query_builder::TableConfig& tables,
                                                 RowRef row, db::Timestamp now) {
  const auto scheduled = waiting::find_scheduled_for_update(tx, tables, row);
  if (!scheduled || waiting::delete_scheduled_by_id(tx, tables, scheduled->id) == 0) return std::nullopt;
  // The job is stamped finished at `now`, so it stays in the jobs table as a finished job.
  query_builder::jobs::mark_finished(tx, tables, scheduled->job_id, now);
  return scheduled->job_id;
}

std::uint64_t unblock_matching(db::Connection& tx, const context::AppContext& ctx,
                               const std::optional<std::string>& class_name,
                               const std::optional<std::string>& queue_name, db::Timestamp now) {
  const auto& tables = ctx.table_config;
  // With skip-locked, rows that another transaction holds are passed over instead of waited on;
  // without it, the read waits for those locks.
  const auto lock = ctx.settings.use_skip_locked ? query_builder::Lock::ForUpdateSkipLocked
                                                 : query_builder::Lock::ForUpdate;
  // Rows another transaction is releasing right now are left to it.
  const auto rows = waiting::find_blocked(tx, tables, class_name, queue_name, lock);
  // An empty match returns before the delete and insert, which would otherwise run with empty id
  // and entry lists.
  if (rows.empty()) return 0;
  std::vector<std::int64_t> ids;
  std::vector<ready::ReadyEntry> entries;
  ids.reserve(rows.size());
  entries.reserve(rows.size());
  for (const auto& row : rows) {
    ids.push_back(row.id);
    entries.push_back({row.job_id, row.queue_name, row.priority});
  }
  // The count returned is the delete's, not the number of rows that were read.
  const std::uint64_t deleted = waiting::delete_blocked_by_ids(tx, tables, ids);
  ready::insert_all(tx, tables, entries, now);
  return deleted;
}

bool unblock(const context::AppContext& ctx, std::int64_t job_id) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, fmt::format("Failed to unblock job {}: ", job_id), [&](db::Connection& conn) {
    // IdKind::Job addresses the blocked row by its job's id, not by the row's own id.
    return unblock_row(conn, tables, {IdKind::Job, job_id}, db::now_utc()).has_value();
  });
}

std::uint64_t unblock_all(const context::AppContext& ctx, const std::optional<std::string>& class_name,
                          const std::optional<std::string>& queue_name) {
  return in_transaction(ctx, "Failed to unblock all blocked jobs: ", [&](db::Connection& conn) {
    return unblock_matching(conn, ctx, class_name, queue_name, db::now_utc());
  });
}

bool cancel_blocked(const context::AppContext& ctx, std::int64_t job_id) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, fmt::format("Failed to cancel blocked job {}: ", job_id), [&](db::Connection& conn) {
    return cancel_blocked_row(conn, tables, {IdKind::Job, job_id}).has_value();
  });
}

bool cancel_scheduled(const context::AppContext& ctx, std::int64_t job_id) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, fmt::format("Failed to cancel scheduled job {}: ", job_id), [&](db::Connection& conn) {
    return cancel_scheduled_row(conn, tables, {IdKind::Job, job_id}, db::now_utc()).has_value();
  });
}

}  // namespace tavrin::admin
