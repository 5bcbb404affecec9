/*
 * Fails the claims of a child process that died. reap_child passes the row to
 * transitions::reap_process with a crash text and a callback. The callback logs each claim that
 * could not be failed and leaves it for the orphan sweep. The two Supervisor entry points look the
 * row up, by id or by pid and host, on one pooled connection from the context, then count what was
 * failed through fail_claims_of_row.
 */
#include "supervisor/child_claims.hpp"

#include <fmt/format.h>

#include "db/pool.hpp"
#include "error/database_step.hpp"
#include "logging/log.hpp"
#include "process/process_row.hpp"
#include "query_builder/process_pruning.hpp"
#include "query_builder/processes.hpp"
#include "supervisor/supervisor.hpp"

namespace tavrin::supervisor {
namespace {

constexpr const char* kChildClaimsTarget = "tavrin::supervisor";

// Both a missing row and a reap that returns none log the same warning and count 0.
std::uint64_t fail_claims_of_row(const context::AppContext& ctx, db::Connection& conn,
                                 const std::optional<entities::tavrin_processes::Model>& row, std::int64_t process_id) {
  // No stale_before is passed, unlike the maintenance pass, which passes its cutoff.
  const std::optional<transitions::ReapedClaims> reaped = row ? reap_child(ctx, conn, *row, std::nullopt) : std::nullopt;
  if (!reaped) {
    TAVRIN_LOG_WARN(kChildClaimsTarget, "Supervisor: process row {} not found, nothing to fail", process_id);
    return 0;
  }
  return reaped->failed;
}

}  // namespace

std::optional<transitions::ReapedClaims> reap_child(const context::AppContext& ctx, db::Connection& conn,
                                               const entities::tavrin_processes::Model& row,
                                               std::optional<db::Timestamp> stale_before) {
  const std::string host = process::hostname_debug(row.hostname);
  const std::string text = fmt::format("Child process {} (pid={}, host={}) crashed", row.id, row.pid, host);
  // Takes `auto` parameters so it accepts whatever claim and error types reap_process reports.
  const auto log_failure = [&](const auto& claim, const auto& error) {
    TAVRIN_LOG_WARN(kChildClaimsTarget,
                    "Supervisor: failed to fail claimed execution {} (job {}) for process {}: {}; leaving it for the "
                    "orphan-sweep",
                    claim.id, claim.job_id, row.id, error.message());
  };
  const auto reaped = transitions::reap_process(ctx, conn, row.id, stale_before, text, log_failure);
  // Nothing is logged here when the reap returns none; the caller decides how to report that.
  if (reaped) {
    TAVRIN_LOG_WARN(kChildClaimsTarget, "Supervisor reaped process {} (pid={}, host={}), failed {} of {} claimed job(s)", row.id,
                    row.pid, host, reaped->failed, reaped->listed);
  }
  return reaped;
}

std::uint64_t Supervisor::fail_claimed_by_process_id(std::int64_t process_id) const {
  db::PooledConnection conn = ctx_->acquire();
  const auto row =
      database_step([&] { return query_builder::processes::find_by_id(*conn, ctx_->table_config, process_id); });
  return fail_claims_of_row(*ctx_, *conn, row, process_id);
}

std::uint64_t Supervisor::fail_claimed_by_pid(std::int32_t pid, const std::string& hostname) const {
  db::PooledConnection conn = ctx_->acquire();
  const auto row = database_step(
      [&] { return query_builder::processes::find_by_pid_and_hostname(*conn, ctx_->table_config, pid, hostname); });
  // When no row matches, this returns 0 without the warning that the by-id lookup logs.
  return row ? fail_claims_of_row(*ctx_, *conn, row, row->id) : 0;
}

}  // namespace tavrin::supervisor
