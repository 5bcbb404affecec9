/*
 * Retries and discards failed jobs, one by id or all matching a filter. Each public call runs in a
 * single transaction on a pooled connection, stamped with the current time, and carries its own
 * failure message. The row functions take the caller's transaction, lock the job's failed
 * execution and hand it to the shared actions. Finding none returns false and changes nothing.
 */
#include "admin/failed_jobs.hpp"

#include <fmt/format.h>

#include "admin/call.hpp"
#include "core/failed_job_actions.hpp"
#include "query_builder/admin_failed.hpp"

namespace tavrin::admin {
namespace {

namespace actions = core::failed_job_actions;

}  // namespace

// Retry needs the whole context because actions::retry takes it, while discard needs only the
// tables.
bool retry_failed_row(db::Connection& tx, const context::AppContext& ctx, std::int64_t job_id, db::Timestamp now) {
  const auto& tables = ctx.table_config;
  // The locked read makes a concurrent call on the same job wait until this transaction ends.
  const auto failed = query_builder::admin_failed::find_by_job_id_for_update(tx, tables, job_id);
  if (!failed) return false;
  actions::retry(tx, tables, ctx, *failed, now);
  return true;
}

bool discard_failed_row(db::Connection& tx, const query_builder::TableConfig& tables, std::int64_t job_id,
                        db::Timestamp now) {
  const auto failed = query_builder::admin_failed::find_by_job_id_for_update(tx, tables, job_id);
  if (!failed) return false;
  actions::discard(tx, tables, *failed, now);
  return true;
}

bool retry_failed(const context::AppContext& ctx, std::int64_t job_id) {
  // The message names the job: job 42 gives "Failed to retry job 42: " followed by the error's
  // text.
  return in_transaction(ctx, fmt::format("Failed to retry job {}: ", job_id),
                        [&](db::Connection& conn) { return retry_failed_row(conn, ctx, job_id, db::now_utc()); });
}

bool discard_failed(const context::AppContext& ctx, std::int64_t job_id) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, fmt::format("Failed to discard job {}: ", job_id), [&](db::Connection& conn) {
    return discard_failed_row(conn, tables, job_id, db::now_utc());
  });
}

// The filter goes straight to the shared action, whose return is the count of failed executions
// removed.
std::uint64_t retry_all_failed(const context::AppContext& ctx, const query_builder::failed_executions::Filter& filter) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, "Failed to retry all failed jobs: ", [&](db::Connection& conn) {
    return actions::retry_all(conn, tables, ctx, filter, db::now_utc());
  });
}

std::uint64_t discard_all_failed(const context::AppContext& ctx,
                                 const query_builder::failed_executions::Filter& filter) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, "Failed to discard all failed jobs: ", [&](db::Connection& conn) {
    return actions::discard_all(conn, tables, filter, db::now_utc());
  });
}

}  // namespace tavrin::admin
