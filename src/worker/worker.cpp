/*
 * Builds the Worker and keeps its dispatch-retry stash. Claimed rows whose dispatch failed are
 * appended under stash_mutex_, taken away all at once by take_dispatch_retry, and put back by
 * restash_dispatch_retry.
 */
#include "worker/worker.hpp"

#include "error/error.hpp"
#include "logging/log.hpp"

namespace tavrin::worker {
namespace {

}  // namespace

// The dispatch channel's capacity is config_.threads, so config_ must be initialised before
// dispatch_, which follows member declaration order.
Worker::Worker(std::shared_ptr<context::AppContext> ctx, std::shared_ptr<runtime::Clock> clock)
    : ctx_(std::move(ctx)), clock_(std::move(clock)), config_(LoopConfig::from_context(*ctx_)),
      dispatch_(std::make_shared<DispatchChannel>(static_cast<std::size_t>(config_.threads))) {}

void Worker::stash_dispatch_retry(std::vector<ClaimedRow> rows) {
  // An empty batch returns without logging or locking.
  if (rows.empty()) return;
  TAVRIN_LOG_WARN("tavrin::worker", "Stashing {} claimed execution(s) for dispatch-failure retry", rows.size());
  restash_dispatch_retry(std::move(rows));
}

std::vector<ClaimedRow> Worker::take_dispatch_retry() {
  std::vector<ClaimedRow> taken;
  std::lock_guard lock(stash_mutex_);
  // Swapping under the lock leaves the stash empty, so each row is handed out to only one taker.
  taken.swap(dispatch_retry_);
  return taken;
}

void Worker::restash_dispatch_retry(std::vector<ClaimedRow> rows) {
  std::lock_guard lock(stash_mutex_);
  dispatch_retry_.insert(dispatch_retry_.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
}

// Returns a copy and leaves the stash unchanged.
std::vector<ClaimedRow> Worker::dispatch_retry_snapshot() const {
  std::lock_guard lock(stash_mutex_);
  return dispatch_retry_;
}

}  // namespace tavrin::worker
