// The roads of a claimed job to a Python thread that pass the claim loop by
// (drain_one(), drain_batch()), and the return of claims whose hand-over failed.
//
// A claim is never left stranded: when the hand-over fails after the claim
// (the job's row or class cannot be had, no connection), the claim goes back
// to ready before the error is raised, or, when even that fails, to the
// worker's dispatch-retry stash, whose maintenance gives it back later.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "worker/execution.hpp"
#include "worker/worker.hpp"

namespace tavrin::client {

// Claims the first claimable ready job of the worker's queues for its process
// row and builds its Execution, entered in the ledger as HandedOut. Throws TavrinError (Generic, the text as Python sees it):
// "No ready job to claim: {}" (nothing claimable, or the claim failed), the
// database error's text, "Job record not found", "Job handler not found: {}".
std::unique_ptr<worker::Execution> drain_one(worker::Worker& worker);

// Claims up to `n` ready jobs through the worker's batch claim (ledger
// Dispatched, exclusive-job sieve) and builds their Executions in claim order.
// Throws TavrinError (Generic): "claim_jobs failed: {}", the database error's
// text, "Job record not found", "Job handler not found: {}"; on the last three
// the whole batch goes back to ready and leaves the ledger.
std::vector<std::unique_ptr<worker::Execution>> drain_batch(worker::Worker& worker, std::uint64_t n);

// The Execution of a claimed job, entered in the ledger as HandedOut, which
// wakes the worker's claim loop when it has run.
std::unique_ptr<worker::Execution> make_execution(worker::Worker& worker, worker::ClaimedRow claim,
                                                  entities::tavrin_jobs::Model job,
                                                  std::shared_ptr<const context::Runnable> runnable);

// Gives `rows` back to ready now and drops their ledger entries; rows that
// cannot be given back wait in the worker's dispatch-retry stash, Dispatched.
void return_claims(worker::Worker& worker, std::vector<worker::ClaimedRow> rows);

}  // namespace tavrin::client
