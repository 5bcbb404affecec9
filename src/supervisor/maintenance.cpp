// The supervisor's periodic clean-up: processes that stopped beating, then
// claims whose process is gone.
#include <fmt/format.h>

#include "db/pool.hpp"
#include "error/database_step.hpp"
#include "logging/log.hpp"
#include "query_builder/orphaned_claims.hpp"
#include "query_builder/process_pruning.hpp"
#include "supervisor/child_claims.hpp"
#include "supervisor/supervisor.hpp"
#include "transitions/fail_claimed.hpp"
#include "utils/datetime_text.hpp"

namespace tavrin::supervisor {
namespace {

// The log target, shared with the supervisor's other files.
constexpr const char* kMaintenanceTarget = "tavrin::supervisor";
// The failure text stored on each claim whose process is gone.
constexpr const char* kOrphanText = "Process crashed or was killed before job completion";

// Reaps each stale row separately, using the same cutoff as the select. A row that beat again in
// between is skipped by the reap, not by this loop. One row's TavrinError is logged and the loop
// moves on to the next row.
void prune_stale(const context::AppContext& ctx, db::Connection& conn,
                 const std::vector<entities::tavrin_processes::Model>& stale, db::Timestamp cutoff) {
  if (stale.empty()) return;
  TAVRIN_LOG_INFO(kMaintenanceTarget, "Supervisor maintenance: pruning {} stale process(es) (no heartbeat since {})", stale.size(),
                  utils::format_spaced_datetime(cutoff));
  for (const auto& row : stale) {
    try {
      // A row that beat again since the select, or that another pass pruned, is left alone.
      if (!reap_child(ctx, conn, row, cutoff))
        TAVRIN_LOG_DEBUG(kMaintenanceTarget, "Supervisor maintenance: process {} is no longer stale, left alone", row.id);
    } catch (const TavrinError& error) {
      TAVRIN_LOG_WARN(kMaintenanceTarget, "Supervisor maintenance: failed to prune process {}: {}", row.id, error.message());
    }
  }
}

// Counts only the claims the transition reports as failed. Only a db::DbError from one claim is
// caught; it is logged and the claim is left for a later pass.
std::uint64_t fail_orphans(const context::AppContext& ctx, db::Connection& conn,
                           const std::vector<entities::tavrin_claimed_executions::Model>& orphans) {
  if (orphans.empty()) return 0;
  TAVRIN_LOG_INFO(kMaintenanceTarget, "Supervisor maintenance: failing {} orphaned claimed execution(s)", orphans.size());
  std::uint64_t failed = 0;
  for (const auto& claim : orphans) {
    try {
      // Each claim is stamped with its own current time rather than the pass's cutoff.
      if (transitions::fail_claimed_execution(ctx, conn, claim, kOrphanText, db::now_utc())) ++failed;
    } catch (const db::DbError& error) {
      TAVRIN_LOG_WARN(kMaintenanceTarget,
                      "Supervisor maintenance: failed to reclaim orphaned execution {} (job {}): {}; leaving it for a "
                      "later sweep",
                      claim.id, claim.job_id, TavrinError::database(error).message());
    }
  }
  return failed;
}

}  // namespace

MaintenanceResult Supervisor::run_maintenance(std::optional<std::int64_t> exclude) const {
  db::PooledConnection conn = ctx_->acquire();
  const query_builder::TableConfig& tables = ctx_->table_config;
  // One cutoff is computed per pass and shared by the stale-process query, each reap and the
  // orphan query.
  const db::Timestamp cutoff = transitions::stale_cutoff(db::now_utc(), ctx_->settings.process_alive_threshold);
  const auto stale = database_step([&] {
    return query_builder::processes::find_prunable(*conn, tables, cutoff, exclude, ctx_->settings.use_skip_locked);
  });
  // Pruning runs before the orphan query. A reap that cannot fail a claim leaves it, per its
  // warning, for the orphan sweep.
  prune_stale(*ctx_, *conn, stale, cutoff);
  const auto orphans =
      database_step([&] { return query_builder::orphaned_claims::find_orphaned(*conn, tables, cutoff); });
  // pruned_processes counts the rows found stale, including those later left alone or whose reap
  // failed.
  return {.pruned_processes = stale.size(), .orphaned_claims_failed = fail_orphans(*ctx_, *conn, orphans)};
}

}  // namespace tavrin::supervisor
