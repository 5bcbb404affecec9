// Giving claims of this process back to ready when it cannot run them after
// all: each claim in a transaction of its own, so one bad row keeps no other
// claimed, and the rows that could not be given back are returned to the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "transitions/exclusive_owner.hpp"

namespace tavrin::transitions {

using ClaimedRow = entities::tavrin_claimed_executions::Model;

enum class Returned {
  ToReady,    // the job has a ready row again
  JobGone,    // the claim is gone; its jobs row was deleted meanwhile
  ClaimGone,  // the claim was no longer there: settled by someone else, nothing written
};

// In the caller's transaction: deletes the claim first and, only when that hit,
// makes its job ready again and gives its queue slot back.
Returned return_claim_to_ready(const context::AppContext& ctx, db::Connection& conn, const ClaimedRow& claim,
                               db::Timestamp now);

// The rows it failed to give back, in input order (all of them without a
// connection). A released claim leaves the ledger and `exclusive_owner`.
std::vector<ClaimedRow> release_claimed_batch(context::AppContext& ctx, ExclusiveOwner& exclusive_owner,
                                              const std::vector<ClaimedRow>& rows);

// The graceful shutdown's release: the claims of `process_id` that this
// process holds as Dispatched or HandedOut, never one a thread has started;
// they leave the ledger first, so no run of them begins after. Returns how
// many went back. Throws TavrinError when the claims cannot be listed.
std::uint64_t release_all_claimed_executions(context::AppContext& ctx, ExclusiveOwner& exclusive_owner,
                                             std::int64_t process_id);

// At close: every claim the ledger holds as Dispatched or HandedOut, whatever
// its process, leaves the ledger and goes back to ready. Returns how many
// went back. Throws TavrinError when no connection is had.
std::uint64_t release_unstarted_claims(context::AppContext& ctx, ExclusiveOwner& exclusive_owner);

}  // namespace tavrin::transitions
