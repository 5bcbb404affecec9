#include "client/drain_probe.hpp"

namespace tavrin::client {

bool should_drain_exit(const context::AppContext& ctx) {
  // The claim flag comes before the ledger: a pass still publishing its claims
  // has not written them there yet.
  return ctx.settings.quiet_then_exit && ctx.quiet_token.is_cancelled() &&
         !ctx.worker_memory_recycle_requested.load() && ctx.parent_pid.load(std::memory_order_relaxed) == 0 &&
         !ctx.claim_in_progress.load() && !ctx.ledger_has_active();
}

bool memory_recycle_exit_test(worker::Worker& worker) {
  const context::AppContext& ctx = *worker.context();
  if (!worker.process_id() || !ctx.worker_memory_recycle_requested.load() || !ctx.quiet_token.is_cancelled())
    return false;
  const worker::MemoryConfig config{
      .limit_bytes = ctx.settings.worker_max_rss_bytes.value_or(0),
      .period = std::chrono::seconds(1),
      .confirmations = 1,
      .graceful_timeout = ctx.settings.worker_memory_graceful_timeout.to_chrono(),
  };
  return worker.memory_recycle_may_exit(config);
}

}  // namespace tavrin::client
