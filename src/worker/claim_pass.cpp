// One claim-and-dispatch pass of the worker loop.
#include <algorithm>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/claimed_executions.hpp"
#include "transitions/fail_claimed.hpp"
#include "transitions/release_claimed.hpp"
#include "worker/claim.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

// True for exactly the duration of a pass, whichever way it ends.
class ClaimInProgress {
 public:
  explicit ClaimInProgress(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~ClaimInProgress() { flag_.store(false); }
  // Copying is deleted so that no second guard can clear the shared flag while the pass is still
  // running.
  ClaimInProgress(const ClaimInProgress&) = delete;
  ClaimInProgress& operator=(const ClaimInProgress&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

// The gates run in a fixed order, and each one returns without claiming: pending outcomes, quiet
// mode, a held exclusive slot, a full channel, no process id, an unreadable claim list, and
// in-flight work at the limit. Only a pass that gets through all of them claims rows and
// dispatches them.
void Worker::process_available_jobs(std::string_view source) {
  const ClaimInProgress in_progress(claim_in_progress_);
  // The server answers again as soon as a pass gets through: the runs whose
  // outcome could not be stored are stored first.
  if (!store_pending_outcomes()) return;
  if (ctx_->quiet_token.is_cancelled()) {
    TAVRIN_LOG_TRACE("tavrin::worker", "[{}] quiet mode, skipping claim", source);
    return;
  }
  if (exclusive_owner_->held()) {
    TAVRIN_LOG_TRACE("tavrin::worker", "[{}] exclusive active, skipping claim", source);
    return;
  }
  // Claiming more rows than the channel can take now would only have offer() report Full and give
  // the extras back.
  const std::size_t capacity = dispatch_->free_slots();
  if (capacity == 0) {
    TAVRIN_LOG_DEBUG("tavrin::worker", "[{}] channel full, skipping claim", source);
    return;
  }
  const std::optional<std::int64_t> process = process_id();
  if (!process) {
    TAVRIN_LOG_DEBUG("tavrin::worker", "[{}] process_id not initialized, skipping claim", source);
    return;
  }
  const std::uint64_t limit = ctx_->settings.worker_threads;
  // Returns false only when this process's claims cannot be read; a give-back that partly fails
  // still lets the pass go on.
  if (!give_back_unheld_claims(source, *process)) return;
  // What this process runs, not what the database counts: a claim whose row
  // could not be removed yet holds no worker thread.
  const std::uint64_t in_flight = ctx_->ledger_active_count();
  if (in_flight >= limit) {
    TAVRIN_LOG_DEBUG("tavrin::worker", "[{}] in-flight claimed jobs ({}) reached limit ({}), skipping claim", source,
                     in_flight, limit);
    return;
  }
  // in_flight is below limit here, so the subtraction cannot wrap. Example: capacity 5, limit 4,
  // in_flight 1 gives n = min(5, 3) = 3.
  const std::uint64_t n = std::min<std::uint64_t>(capacity, limit - in_flight);
  TAVRIN_LOG_DEBUG("tavrin::worker", "[{}] channel capacity={}, in_flight={}, limit={}, claiming up to {}", source,
                   capacity, in_flight, limit, n);

  std::vector<ClaimedJob> claimed;
  try {
    const auto span = TAVRIN_SPAN(Info, "tavrin::worker", "polling", ("tid", tid_));
    const auto entered = span.enter();
    // Rows that the exclusive sieve rejects go to give_back, which releases them and stashes any
    // it could not release for a retry.
    claimed = claim_jobs(*ctx_, *exclusive_owner_, process, n,
                         [this](std::vector<ClaimedRow> rows) { give_back(std::move(rows)); });
  } catch (const TavrinError& e) {
    // A claim that fails is a fault to see, not an empty queue.
    TAVRIN_LOG_WARN("tavrin::worker", "[{}] claim failed: {}", source, e.debug_string());
    return;
  }
  // An empty result means no ready work, which is not an error.
  if (claimed.empty()) return;
  {
    const auto span = TAVRIN_SPAN(Info, "tavrin::worker", "polling", ("tid", tid_, "source", source));
    const auto entered = span.enter();
    TAVRIN_LOG_DEBUG("tavrin::worker", "found {} job(s) to process", claimed.size());
  }
  dispatch_claims(std::move(claimed));
}

bool Worker::give_back_unheld_claims(std::string_view source, std::int64_t process) {
  std::vector<ClaimedRow> unheld;
  try {
    // The lock before the connection: a claim takes them in the same order.
    const auto comparing = ctx_->claim_ledger->comparing();
    auto conn = ctx_->acquire();
    // The snapshot and the query both run while the comparing guard is held; the guard lasts until
    // the end of the try block.
    const context::ClaimSnapshot ledger = ctx_->ledger_snapshot();
    for (ClaimedRow& claim :
         query_builder::claimed_executions::find_by_process_id(*conn, ctx_->table_config, process)) {
      // A row missing from the ledger belongs to no Execution in this process, so nothing here
      // will ever settle it.
      if (!ledger.contains(claim.id)) unheld.push_back(std::move(claim));
    }
  } catch (const db::DbError& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "[{}] failed to read the claimed jobs of process {}: {}", source, process,
                    TavrinError::database(e).debug_string());
    return false;
  } catch (const TavrinError& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "[{}] failed to get DB for claim count: {}", source, e.debug_string());
    return false;
  }
  if (unheld.empty()) return true;
  // Claims committed while their session was lost, or dropped by a Python thread.
  TAVRIN_LOG_WARN("tavrin::worker", "[{}] {} claimed job(s) of process {} are held by no one, giving them back",
                  source, unheld.size(), process);
  // release_claimed_batch returns the rows it could not release. They stay claimed and out of the
  // ledger, so the next pass finds them again.
  for (const ClaimedRow& claim : transitions::release_claimed_batch(*ctx_, *exclusive_owner_, unheld))
    TAVRIN_LOG_WARN("tavrin::worker", "Claimed execution {} stays claimed until the next pass", claim.id);
  return true;
}

void Worker::give_back(std::vector<ClaimedRow> rows) {
  stash_dispatch_retry(transitions::release_claimed_batch(*ctx_, *exclusive_owner_, rows));
}

void Worker::dispatch_claims(std::vector<ClaimedJob> claimed) {
  for (ClaimedJob& row : claimed) {
    // There is no job to run, so the claim is deleted rather than given back to ready.
    if (!row.job) {
      TAVRIN_LOG_ERROR("tavrin::worker", "Job not found for claimed execution: job_id={}", row.job_id);
      delete_claimed_by_id(row.id);
      continue;
    }
    std::shared_ptr<const context::Runnable> runnable;
    try {
      runnable = ctx_->get_runnable(row.job->class_name);
    } catch (const TavrinError&) {
      TAVRIN_LOG_ERROR("tavrin::worker", "Job handler not found: \"{}\"", row.job->class_name);
      // A class with no registered handler fails the claim with the class name instead of giving
      // it back.
      fail_claimed_by_id(row.id, row.job_id, "Job handler not found: " + row.job->class_name);
      continue;
    }
    // The claim is copied before the job is moved into the Execution, so give_back still has it if
    // the offer fails.
    const ClaimedRow claim = row;
    auto execution =
        std::make_shared<Execution>(ctx_, exclusive_owner_, claim, std::move(*row.job), std::move(runnable));
    execution->set_idle_notify(idle_notify_);
    execution->set_tid(tid_);
    // When the offer is not Sent, the Execution dropped at the end of the iteration finds its
    // ledger entry recorded as Dispatched, not HandedOut. Its destructor therefore gives nothing
    // back a second time.
    const runtime::Offer offered = dispatch_->offer(execution);
    if (offered == runtime::Offer::Sent) continue;
    if (offered == runtime::Offer::Full)
      TAVRIN_LOG_WARN("tavrin::worker", "Channel unexpectedly full, releasing claimed execution back to ready");
    else
      TAVRIN_LOG_ERROR("tavrin::worker", "Dispatch channel closed, releasing claimed execution");
    give_back({claim});
  }
}

}  // namespace tavrin::worker
