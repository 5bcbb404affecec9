// The start-up sweep: claims that belong to no live process row are failed,
// each in a transaction of its own.
#include "db/transaction.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/orphaned_claims.hpp"
#include "transitions/fail_claimed.hpp"
#include "transitions/reap_process.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

// The error text written on every orphaned claim this sweep fails.
constexpr std::string_view kOrphanError = "Process crashed or was killed before job completion";

// Renders the owning process id as Some(n) or None for the log lines.
std::string optional_debug(const std::optional<std::int64_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

}  // namespace

std::uint64_t Worker::fail_orphaned_executions() {
  auto conn = ctx_->acquire();
  // The cutoff comes from process_alive_threshold and is passed to find_orphaned as the instant
  // before which ownership is not counted as live.
  const db::Timestamp unowned_before = transitions::stale_cutoff(db::now_utc(), ctx_->settings.process_alive_threshold);
  std::vector<ClaimedRow> orphans;
  try {
    orphans = query_builder::orphaned_claims::find_orphaned(*conn, ctx_->table_config, unowned_before);
  } catch (const db::DbError& e) {
    // Failing to list the orphans aborts the whole sweep as a database error. This differs from
    // the per-claim failures below, which are only logged.
    throw TavrinError::database(e);
  }
  if (orphans.empty()) return 0;
  TAVRIN_LOG_INFO("tavrin::worker", "Found {} orphaned claimed execution(s) from crashed workers, marking as failed",
                  orphans.size());
  std::uint64_t failed = 0;
  for (const ClaimedRow& orphan : orphans) {
    try {
      // Each orphan gets its own transaction, so a failure rolls back only that claim and the loop
      // moves on.
      const bool settled = db::run_transaction(*conn, [&](db::Connection& c) {
        return transitions::fail_claimed_execution(*ctx_, c, orphan, kOrphanError, db::now_utc());
      });
      if (!settled) continue;  // someone else settled it meanwhile
      ++failed;
      TAVRIN_LOG_DEBUG("tavrin::worker", "Marked orphaned job {} as failed (was claimed by process {})", orphan.job_id,
                       optional_debug(orphan.process_id));
    } catch (const db::DbError& e) {
      // A database error on one claim is logged and the claim is not counted. It stays claimed for
      // a later sweep.
      TAVRIN_LOG_WARN("tavrin::worker",
                      "Failed to reclaim orphaned execution {} (job {}, claimed by process {}): {}; leaving it for a "
                      "later sweep",
                      orphan.id, orphan.job_id, optional_debug(orphan.process_id), from_db_failure(e).debug_string());
    }
  }
  // Counts only claims this call actually failed, which can be fewer than the number found.
  return failed;
}

}  // namespace tavrin::worker
