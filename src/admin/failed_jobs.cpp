#include "admin/failed_jobs.hpp"

#include <fmt/format.h>

#include "admin/call.hpp"
#include "core/failed_job_actions.hpp"
#include "query_builder/admin_failed.hpp"

namespace tavrin::admin {
namespace {

namespace actions = core::failed_job_actions;

// Runs `act(conn, tables, failed_row, now)` on the job's failed execution,
// locked first so a concurrent call on the same job finds it gone afterwards.
template <class Act>
bool act_on_failed(const context::AppContext& ctx, std::int64_t job_id, std::string_view failure, Act&& act) {
  const auto tables = ctx.table_config;
  return in_transaction(ctx, failure, [&](db::Connection& conn) {
    const auto failed = query_builder::admin_failed::find_by_job_id_for_update(conn, tables, job_id);
    if (!failed) return false;
    act(conn, tables, *failed, db::now_utc());
    return true;
  });
}

}  // namespace

bool retry_failed(const context::AppContext& ctx, std::int64_t job_id) {
  return act_on_failed(ctx, job_id, fmt::format("Failed to retry job {}: ", job_id),
                       [&](db::Connection& conn, const auto& tables, const auto& failed, db::Timestamp now) {
                         actions::retry(conn, tables, ctx, failed, now);
                       });
}

bool discard_failed(const context::AppContext& ctx, std::int64_t job_id) {
  return act_on_failed(ctx, job_id, fmt::format("Failed to discard job {}: ", job_id),
                       [](db::Connection& conn, const auto& tables, const auto& failed, db::Timestamp now) {
                         actions::discard(conn, tables, failed, now);
                       });
}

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
