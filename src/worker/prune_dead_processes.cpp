// The worker's share of keeping the fleet healthy: processes whose heartbeat
// stopped are removed and their claims failed, so their jobs do not stay in
// progress for ever even without a supervisor.
#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "process/process_row.hpp"
#include "query_builder/process_pruning.hpp"
#include "transitions/reap_process.hpp"
#include "utils/datetime_text.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

// The failure record of every claim of one pruned process.
std::string pruned_record(const process::ProcessModel& row) {
  const std::string message = fmt::format("Worker process {} (pid={}, host={}) stopped responding", row.id, row.pid,
                                          process::hostname_debug(row.hostname));
  return nlohmann::json{{"backtrace", nlohmann::json::array()},
                        {"exception_class", "ProcessPrunedError"},
                        {"message", message}}
      .dump();
}

}  // namespace

std::uint64_t Worker::prune_dead_processes() {
  auto conn = ctx_->acquire();
  const db::Timestamp cutoff = transitions::stale_cutoff(db::now_utc(), ctx_->settings.process_alive_threshold);
  std::vector<process::ProcessModel> stale;
  try {
    stale = query_builder::processes::find_prunable(*conn, ctx_->table_config, cutoff, process_id(),
                                                    ctx_->settings.use_skip_locked);
  } catch (const db::DbError& e) {
    throw TavrinError::database(e);
  }
  if (stale.empty()) return 0;
  TAVRIN_LOG_INFO("tavrin::worker", "Found {} stale process(es) (no heartbeat since {}), pruning", stale.size(),
                  utils::format_spaced_datetime(cutoff));
  std::uint64_t pruned = 0;
  for (const process::ProcessModel& row : stale) {
    const std::string host = process::hostname_debug(row.hostname);
    try {
      const auto reaped = transitions::reap_process(
          *ctx_, *conn, row.id, cutoff, pruned_record(row), [&](const ClaimedRow& claim, const TavrinError& error) {
            TAVRIN_LOG_WARN("tavrin::worker",
                            "Failed to fail claimed execution {} (job {}) for stale process {}: {}; leaving it for "
                            "the orphan-sweep",
                            claim.id, claim.job_id, row.id, error.debug_string());
          });
      if (!reaped) continue;  // it beat again, or another process pruned it first
      ++pruned;
      TAVRIN_LOG_WARN("tavrin::worker", "Pruned stale process {} (pid={}, host={}), failed {} of {} claimed job(s)",
                      row.id, row.pid, host, reaped->failed, reaped->listed);
    } catch (const TavrinError& e) {
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to prune stale process {} (pid={}, host={}): {}; will retry next tick",
                      row.id, row.pid, host, e.debug_string());
    }
  }
  return pruned;
}

}  // namespace tavrin::worker
