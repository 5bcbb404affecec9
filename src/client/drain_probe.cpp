#include "client/drain_probe.hpp"

namespace tavrin::client {

bool should_drain_exit(const context::AppContext& ctx) {
  // The claim flag comes before the ledger: a pass still publishing its claims
  // has not written them there yet.
  return ctx.settings.quiet_then_exit && ctx.quiet_token.is_cancelled() &&
         !ctx.worker_memory_recycle_requested.load() && ctx.parent_pid.load(std::memory_order_relaxed) == 0 &&
         !ctx.claim_in_progress.load() && !ctx.ledger_has_active();
}

}  // namespace tavrin::client
