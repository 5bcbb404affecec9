// Job pick-up by the Python worker threads.
#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr auto kSiblingPoll = 50ms;
constexpr auto kWarnEvery = 30s;

// Other claims of the process that still have to run or are running.
std::size_t count_siblings(const context::ClaimSnapshot& ledger, std::int64_t own_id) {
  std::size_t siblings = 0;
  for (const auto& [id, state] : ledger) siblings += id != own_id && state != context::ClaimState::CleanupPending;
  return siblings;
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<Execution>> Worker::pick_job(runtime::CancellationToken abandon) {
  const runtime::CancellationToken shutdown = ctx_->shutdown_token;
  if (shutdown.is_cancelled()) throw TavrinError::runtime("shutting down");
  // Picks take turns, so an exclusive job's wait below holds the others back;
  // an abandoned or shut-down pick leaves its turn at once, whoever holds it.
  const runtime::AsyncMutex::Turn turn = receive_lock_.take_turn();
  if ((co_await (turn.wait() || shutdown.wait() || abandon.wait())).index() != 0)
    throw TavrinError::runtime("shutting down");
  auto received = co_await (shutdown.wait() || abandon.wait() || dispatch_->receive());
  if (received.index() != 2) throw TavrinError::runtime("shutting down");
  std::optional<std::shared_ptr<Execution>> received_job = std::move(std::get<2>(received));
  if (!received_job) throw TavrinError::runtime("No job found");
  std::shared_ptr<Execution> job = std::move(*received_job);
  const std::int64_t claimed_id = job->claimed().id;
  // Dropped here, the claim keeps its Dispatched entry for the shutdown drain.
  if (!ctx_->claim_ledger->start_unless_cancelled(claimed_id, shutdown))
    throw TavrinError::runtime("shutting down");
  if (!job->runnable()->exclusive) co_return job;

  const runtime::Clock::time_point started = clock_->now();
  runtime::Clock::duration next_warning = kWarnEvery;
  for (;;) {
    const std::size_t siblings = count_siblings(ctx_->ledger_snapshot(), claimed_id);
    if (siblings == 0) break;
    if (shutdown.is_cancelled()) {
      // Back to Dispatched before the execution goes, so the drain gives it
      // back to ready instead of leaving a job that never ran to the orphan sweep.
      ctx_->ledger_set(claimed_id, context::ClaimState::Dispatched);
      throw TavrinError::runtime("shutting down during exclusive wait");
    }
    if (abandon.is_cancelled()) co_return job;  // the caller gives the claim back
    const auto waited = clock_->now() - started;
    if (waited >= next_warning) {
      TAVRIN_LOG_EVENT(Warn, "tavrin::worker",
                       ("jid", job->job().active_job_id.value_or(""), "class_name", job->job().class_name, "waited_secs",
                        std::chrono::duration_cast<std::chrono::seconds>(waited).count(), "siblings", siblings),
                       "Exclusive job still waiting for sibling claims to drain");
      next_warning += kWarnEvery;
    }
    co_await (clock_->sleep_for(kSiblingPoll) || abandon.wait());
  }
  co_return job;
}

}  // namespace tavrin::worker
