// The last resort when a job's outcome could not be stored by its tries: on a
// fresh connection, which may wait out an outage, the run's own outcome is
// tried once more, and only when the server refuses it is the claim failed
// with a fixed text, so that the job does not wait for the server to take its
// real outcome. A claim is deleted only together with an outcome it stores:
// when neither can be stored, the claim stays in progress with the run's
// outcome kept in the ledger, for the worker's maintenance to store once it
// can, or for the recovery of a dead process to settle.
#pragma once

#include <cstdint>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "transitions/outcome_transaction.hpp"

namespace tavrin::transitions {

inline constexpr const char* kEmergencyErrorText =
    "Emergency cleanup: after_executed transaction failed after all retries";

// While the claim is there: stores the run's outcome (commit_outcome), else,
// unless the connection was lost on it, fails the claim (failed execution,
// claim deleted, queue and concurrency slots given back) in one transaction.
// Then settles the ledger entry; a claim that stays gets the run's outcome as
// its pending outcome. Returns whether the run's outcome stands: stored here,
// or the claim already gone (an earlier try that did commit after all, or
// someone else), as a try that finds it gone counts. Never throws: every
// failure is logged.
bool emergency_cleanup(const context::AppContext& ctx, const OutcomeValues& values);

// The claim still in the database, or not readable: its ledger entry becomes
// CleanupPending (with `pending`, the run's outcome to store, when given), for
// the worker to settle once the server answers. Gone: the entry is removed.
void resolve_emergency_cleanup_ledger(const context::AppContext& ctx, db::Connection& conn, std::int64_t claimed_id,
                                      std::int64_t job_id, context::PendingOutcome pending = {});

// The worker's maintenance tick calls this for each CleanupPending entry of
// its ledger that has no pending outcome: fails the claim as the emergency
// path does, in one transaction. The entry is removed once the claim is gone
// (failed here, or resolved by someone else). Returns whether the claim is
// settled; a failure is logged WARN and leaves the entry for the next tick.
bool retry_pending_cleanup(const context::AppContext& ctx, std::int64_t claimed_id);

}  // namespace tavrin::transitions
