#include "client/drain_probe.hpp"

namespace tavrin::client {

bool should_drain_exit(const worker::Worker& worker) {
  const context::AppContext& ctx = *worker.context();
  // The claim flag comes before the ledger: a pass still publishing its claims
  // has not written them there yet.
  return ctx.settings.quiet_then_exit && ctx.quiet_token.is_cancelled() && !worker.memory_recycle().requested() &&
         ctx.parent_pid.load(std::memory_order_relaxed) == 0 && !worker.claim_in_progress() && !ctx.ledger_has_active();
}

bool memory_recycle_exit_test(worker::Worker& worker) {
  const context::AppContext& ctx = *worker.context();
  if (!worker.process_id() || !worker.memory_recycle().requested() || !ctx.quiet_token.is_cancelled())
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
