// The worker's processes row and the maintenance tick that keeps the claims
// of the whole fleet healthy.
#include "error/error.hpp"
#include "logging/log.hpp"
#include "process/metadata.hpp"
#include "query_builder/claimed_executions.hpp"
#include "transitions/release_claimed.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {

// Each call checks out its own pooled connection for the duration of the statement, as do the
// other row methods below; register_process() reuses whatever row process_ holds, while
// register_new_process() always inserts a fresh one.
process::ProcessModel Worker::register_process() {
  auto conn = ctx_->acquire();
  return process_.start(*conn, *ctx_);
}

process::ProcessModel Worker::register_new_process() {
  auto conn = ctx_->acquire();
  return process_.register_anew(*conn, *ctx_);
}

// The metadata is read at call time, so quiet_once() and memory_once() call this right after
// changing the quiet token or the recycle state to show it at once rather than on the next
// heartbeat tick.
void Worker::heartbeat_once() {
  auto conn = ctx_->acquire();
  process_.heartbeat(*conn, *ctx_,
                     process::worker_metadata(ctx_->quiet_token.is_cancelled(), memory_recycle_.requested(),
                                              memory_recycle_.current_rss()));
}

// Catches every std::exception as a WARN, so neither the heartbeat task nor the quiet or memory
// branch stops on a database failure.
void Worker::heartbeat_logged(std::string_view failure) {
  try {
    heartbeat_once();
  } catch (const std::exception& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "{}: {}", failure, e.what());
  }
}

void Worker::deregister_process() {
  auto conn = ctx_->acquire();
  process_.stop(*conn, *ctx_);
}

// Pruning is wrapped on its own so a failure there still lets this tick give back the stash and
// settle the unsettled claims.
void Worker::maintenance_once() {
  try {
    prune_dead_processes();
  } catch (const std::exception& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "Failed to prune dead processes: {}", e.what());
  }
  reconcile_dispatch_retry();
  settle_unsettled_once();
}

void Worker::reconcile_dispatch_retry() {
  // Taking the whole stash first means rows stashed while the release runs land in an empty stash;
  // the leftovers are then appended after them, so none is lost.
  std::vector<ClaimedRow> taken = take_dispatch_retry();
  if (taken.empty()) return;
  TAVRIN_LOG_DEBUG("tavrin::worker", "Reconciling {} dispatch-failure residual(s)", taken.size());
  // Returns the rows it could not release; e.g. 5 taken and 2 left logs "2/5" and restashes those
  // 2, which keep their Dispatched ledger entry.
  std::vector<ClaimedRow> left = transitions::release_claimed_batch(*ctx_, *exclusive_owner_, taken);
  if (left.empty()) return;
  TAVRIN_LOG_WARN("tavrin::worker",
                  "{}/{} dispatch-failure residual(s) still could not be requeued; will retry next maintenance tick",
                  left.size(), taken.size());
  restash_dispatch_retry(std::move(left));
}

void Worker::add_dispatch_retry_for_test(std::int64_t claimed_id) {
  auto conn = ctx_->acquire();
  std::optional<ClaimedRow> row;
  try {
    row = query_builder::claimed_executions::find_by_id(*conn, ctx_->table_config, claimed_id);
  } catch (const db::DbError& e) {
    throw TavrinError::database(e);
  }
  if (!row) throw TavrinError::runtime(fmt::format("claimed execution {} not found", claimed_id));
  restash_dispatch_retry({*row});
}

}  // namespace tavrin::worker
