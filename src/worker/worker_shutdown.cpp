// The graceful drain of the worker: nothing started is given back, nothing
// unstarted is kept.
#include <algorithm>
#include <chrono>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "transitions/release_claimed.hpp"
#include "worker/python_calls.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

using namespace std::chrono_literals;

// HandedOut and InFlight are the claims already given to a Python thread; Dispatched ones are not
// counted, because the release below gives them back to ready.
bool any_in_flight(const context::ClaimSnapshot& ledger) {
  return std::any_of(ledger.begin(), ledger.end(),
                     [](const auto& entry) {
                       return entry.second == context::ClaimState::InFlight ||
                              entry.second == context::ClaimState::HandedOut;
                     });
}

}  // namespace

boost::asio::awaitable<void> Worker::shutdown_worker_process(LoopDuration budget) {
  // Cancelled before the first snapshot: from here on no claim starts (see pick_job).
  ctx_->shutdown_token.cancel();
  call_worker_handlers(stop_handlers_.snapshot(), HandlerEvent::Stop);

  // A zero budget, as the memory recycle passes, skips waiting altogether; otherwise the ledger is
  // polled every 50 ms or the time left, whichever is shorter, e.g. a 120 ms budget sleeps 50, 50
  // and 20 ms before giving up.
  const runtime::Clock::time_point deadline = clock_->now() + budget;
  while (any_in_flight(ctx_->ledger_snapshot())) {
    const auto left = deadline - clock_->now();
    if (budget <= LoopDuration::zero() || left <= LoopDuration::zero()) {
      TAVRIN_LOG_WARN("tavrin::worker",
                      "Shutdown drain timed out with jobs still inside perform(); leaving them claimed to avoid a "
                      "double-execution race");
      break;
    }
    co_await clock_->sleep_for(std::min<runtime::Clock::duration>(50ms, left));
  }

  const std::optional<std::int64_t> own = process_id();
  // Without a registered row there are no claims of this process to release and no row to delete.
  if (!own) co_return;
  try {
    // A failed release only warns, so the row is still deregistered; an error from
    // deregister_process() propagates to the caller.
    transitions::release_all_claimed_executions(*ctx_, *exclusive_owner_, *own);
  } catch (const std::exception& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "Failed to release claimed executions on shutdown: {}", e.what());
  }
  deregister_process();
}

}  // namespace tavrin::worker
