#include "transitions/emergency_cleanup.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "db/value.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/claimed_executions.hpp"
#include "transitions/fail_claimed.hpp"

namespace tavrin::transitions {
namespace {

// The worker's log target: where these messages were always filtered.
constexpr const char* kEmergencyCleanupTarget = "tavrin::worker";

// The worker tries a waiting outcome at every claim pass: through an outage,
// a line a try would bury everything else in the log.
constexpr std::chrono::seconds kPendingReminderInterval{10};

// When a waiting outcome's failure is logged: not at the first try, which
// follows the emergency step's own line, then once every interval.
class PendingReminder {
 public:
  bool due(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!last_) {
      last_ = now;
      return false;
    }
    if (now - *last_ < kPendingReminderInterval) return false;
    last_ = now;
    return true;
  }

 private:
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// The outcome kept for when the server answers again: the ledger knows what
// the run did, so it is stored as that, never as the fixed failure.
context::PendingOutcome pending_store(OutcomeValues values) {
  return [values = std::move(values), reminder = std::make_shared<PendingReminder>()](
             const context::AppContext& ctx, std::chrono::steady_clock::time_point now) {
    try {
      db::PooledConnection conn = ctx.acquire();
      if (query_builder::claimed_executions::find_by_id(*conn, ctx.table_config, values.claimed_id)) {
        commit_outcome(ctx, *conn, values);
        TAVRIN_LOG_INFO(kEmergencyCleanupTarget, "Stored the pending outcome of job {}", values.job.id);
      }
      return true;
    } catch (const std::exception& error) {
      if (reminder->due(now))
        TAVRIN_LOG_WARN(kEmergencyCleanupTarget, "The outcome of job {} is still pending: {}", values.job.id,
                        error.what());
      return false;
    }
  };
}

// While the claim is there: the run's outcome, else, when the server refused
// it, the fixed failure. Returns whether the run's outcome stands (stored, or
// the claim gone as a try that did commit leaves it); throws when a step fails.
bool settle_claim(const context::AppContext& ctx, db::PooledConnection& conn, const OutcomeValues& values) {
  const auto claimed = query_builder::claimed_executions::find_by_id(*conn, ctx.table_config, values.claimed_id);
  if (!claimed) return true;
  // The server may take writes again by now: what the run did goes first.
  try {
    commit_outcome(ctx, *conn, values);
    TAVRIN_LOG_INFO(kEmergencyCleanupTarget, "Stored the outcome of job {} in its emergency cleanup", values.job.id);
    return true;
  } catch (const TavrinError& error) {
    if (conn->broken()) {
      // Not refused, only not heard: the fixed text would stand in for an
      // outcome that a server answering again can take.
      TAVRIN_LOG_WARN(kEmergencyCleanupTarget,
                      "The outcome of job {} could not be stored in its emergency cleanup either: {}; the claim stays "
                      "for a later clean-up",
                      values.job.id, error.message());
      return false;
    }
    TAVRIN_LOG_WARN(kEmergencyCleanupTarget,
                    "The outcome of job {} could not be stored in its emergency cleanup either: {}; failing "
                    "claimed_execution {}",
                    values.job.id, error.message(), values.claimed_id);
  }
  // A transaction that could not be ended leaves its connection in no known
  // state: statements sent on it might each commit alone.
  if (conn->in_transaction()) {
    conn = {};
    conn = ctx.acquire();
  }
  if (!fail_claimed_execution(ctx, *conn, *claimed, kEmergencyErrorText, db::now_utc())) return true;
  TAVRIN_LOG_INFO(kEmergencyCleanupTarget, "Failed claimed_execution {} of job {} with the emergency text",
                  values.claimed_id, values.job.id);
  return false;
}

}  // namespace

bool emergency_cleanup(const context::AppContext& ctx, const OutcomeValues& values) {
  db::PooledConnection conn;
  try {
    conn = ctx.acquire();
  } catch (const std::exception& error) {
    TAVRIN_LOG_ERROR(kEmergencyCleanupTarget, "Failed to get DB for emergency cleanup of job {}: {}", values.job.id,
                     error.what());
  }
  bool stands = false;
  if (conn) {
    try {
      stands = settle_claim(ctx, conn, values);
    } catch (const std::exception& error) {
      // The claim stays: deleted without a stored outcome, its job would show
      // nowhere and no sweep, retry or recovery would ever find it again.
      TAVRIN_LOG_WARN(kEmergencyCleanupTarget,
                      "Emergency cleanup of job {} failed too: {}; the claim stays for a later clean-up", values.job.id,
                      error.what());
    }
  }
  // What a lost connection or an unended transaction would show of the claim
  // is no evidence of it: with no connection to look, the claim stays pending.
  if (conn && !conn->broken() && !conn->in_transaction()) {
    resolve_emergency_cleanup_ledger(ctx, *conn, values.claimed_id, values.job.id, pending_store(values));
  } else {
    ctx.claim_ledger->keep_pending_outcome(values.claimed_id, pending_store(values));
  }
  return stands;
}

void resolve_emergency_cleanup_ledger(const context::AppContext& ctx, db::Connection& conn, std::int64_t claimed_id,
                                      std::int64_t job_id, context::PendingOutcome pending) {
  try {
    if (!query_builder::claimed_executions::find_by_id(conn, ctx.table_config, claimed_id)) {
      ctx.ledger_remove(claimed_id);
      return;
    }
  } catch (const std::exception& error) {
    // Kept: a row of this live process that the ledger does not know goes back
    // to ready at the next claim pass, and this job has run.
    TAVRIN_LOG_WARN(kEmergencyCleanupTarget,
                    "Could not verify claimed_execution {} after emergency cleanup of job {}: {}; keeping it pending",
                    claimed_id, job_id, error.what());
  }
  // The state and the outcome together: the maintenance never sees the one
  // without the other and fails a claim whose run's outcome is known.
  if (pending) {
    ctx.claim_ledger->keep_pending_outcome(claimed_id, std::move(pending));
  } else {
    ctx.ledger_set(claimed_id, context::ClaimState::CleanupPending);
  }
}

bool retry_pending_cleanup(const context::AppContext& ctx, std::int64_t claimed_id) {
  try {
    db::PooledConnection conn = ctx.acquire();
    if (const auto claimed = query_builder::claimed_executions::find_by_id(*conn, ctx.table_config, claimed_id)) {
      fail_claimed_execution(ctx, *conn, *claimed, kEmergencyErrorText, db::now_utc());
      TAVRIN_LOG_INFO(kEmergencyCleanupTarget, "Failed claimed_execution {} of job {} after its pending clean-up", claimed_id,
                      claimed->job_id);
    }
    ctx.ledger_remove(claimed_id);
    return true;
  } catch (const std::exception& error) {
    TAVRIN_LOG_WARN(kEmergencyCleanupTarget, "Pending clean-up of claimed_execution {} failed again: {}", claimed_id, error.what());
    return false;
  }
}

}  // namespace tavrin::transitions
