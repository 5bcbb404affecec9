// Claims the worker cannot run: deleted when their job row is gone, failed
// when their class is not registered here. One whose removal fails stays on
// the worker's list and is tried again on each maintenance tick, so it never
// counts against worker_threads for good.
#include <set>

#include "db/transaction.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/claimed_executions.hpp"
#include "transitions/emergency_cleanup.hpp"
#include "transitions/fail_claimed.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {

void Worker::delete_claimed_by_id(std::int64_t claimed_id) {
  exclusive_owner_->release(claimed_id);
  ClaimedRow claim;
  claim.id = claimed_id;
  settle(Unsettled{.claim = claim, .failure = std::nullopt});
}

void Worker::fail_claimed_by_id(std::int64_t claimed_id, std::int64_t job_id, const std::string& error) {
  exclusive_owner_->release(claimed_id);
  ClaimedRow claim;
  claim.id = claimed_id;
  claim.job_id = job_id;
  settle(Unsettled{.claim = claim, .failure = error});
}

bool Worker::settle(const Unsettled& claim) {
  db::PooledConnection conn;
  try {
    conn = ctx_->acquire();
  } catch (const TavrinError& e) {
    if (claim.failure)
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to get DB for fail_claimed_by_id: {}", e.debug_string());
    else
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to get DB for delete_claimed_by_id: {}", e.debug_string());
    keep_unsettled(claim);
    return false;
  }
  try {
    if (claim.failure) {
      db::run_transaction(*conn, [&](db::Connection& c) {
        transitions::fail_claimed_execution(*ctx_, c, claim.claim, *claim.failure, db::now_utc());
      });
    } else {
      query_builder::claimed_executions::delete_by_id(*conn, ctx_->table_config, claim.claim.id);
    }
  } catch (const db::DbError& e) {
    if (claim.failure)
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to clean up claimed execution {}: {}", claim.claim.id,
                      from_db_failure(e).debug_string());
    else
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to delete orphaned claimed execution {}: {}", claim.claim.id,
                      TavrinError::database(e).debug_string());
    keep_unsettled(claim);
    return false;
  }
  ctx_->ledger_remove(claim.claim.id);
  return true;
}

void Worker::keep_unsettled(const Unsettled& claim) {
  // Not active any more (nothing will run it), but its row is still ours.
  ctx_->ledger_set(claim.claim.id, context::ClaimState::CleanupPending);
  std::lock_guard lock(stash_mutex_);
  unsettled_.push_back(claim);
}

bool Worker::store_pending_outcomes() {
  for (const auto& [id, store] : ctx_->claim_ledger->pending_outcomes()) {
    if (!store(*ctx_, clock_->now())) return false;  // the server does not answer yet
    ctx_->ledger_remove(id);
  }
  return true;
}

void Worker::settle_unsettled_once() {
  std::vector<Unsettled> taken;
  {
    std::lock_guard lock(stash_mutex_);
    taken.swap(unsettled_);
  }
  std::set<std::int64_t> own;
  for (const Unsettled& claim : taken) {
    own.insert(claim.claim.id);
    settle(claim);
  }
  store_pending_outcomes();
  // The snapshot first: an entry the emergency path leaves pending meanwhile
  // comes with its run's outcome, so it shows among those kept, not here.
  const context::ClaimSnapshot ledger = ctx_->ledger_snapshot();
  for (const auto& pending : ctx_->claim_ledger->pending_outcomes()) own.insert(pending.first);
  // The rest ran, but storing their outcome failed: the execution code settles them.
  for (const auto& [id, state] : ledger)
    if (state == context::ClaimState::CleanupPending && !own.contains(id)) transitions::retry_pending_cleanup(*ctx_, id);
}

}  // namespace tavrin::worker
