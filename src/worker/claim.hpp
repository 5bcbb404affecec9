// The worker's claims: a batch for the worker loop, with the claim ledger and
// the exclusive-job sieve, and a single claim taken directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "context/app_context.hpp"
#include "transitions/claim_body.hpp"
#include "transitions/exclusive_owner.hpp"

namespace tavrin::worker {

using transitions::ClaimedJob;
using transitions::ClaimedModel;

// Takes claimed rows back to ready (and keeps those it could not release for
// a later retry); the worker supplies it.
using GiveBack = std::function<void(std::vector<ClaimedModel>)>;

// Claims up to `n` ready executions for `process_id` (the worker's process-row
// id, read by the caller) and reads their jobs in one transaction, retried on
// deadlock (a few more when rate-limited jobs wait for their buckets); records
// each as Dispatched in the ledger. When a claimed job's class is exclusive,
// only the first such row is kept (and takes `exclusive_owner`) and every
// other row goes to `give_back` (without one, every row is kept). Throws TavrinError: Database when no
// connection is had or BEGIN/COMMIT fails, Transaction when the body fails.
std::vector<ClaimedJob> claim_jobs(context::AppContext& ctx, transitions::ExclusiveOwner& exclusive_owner,
                                   std::optional<std::int64_t> process_id, std::uint64_t n, const GiveBack& give_back);

// The exclusive-job sieve of claim_jobs; a row without its job is not exclusive.
std::vector<ClaimedJob> apply_exclusive_sieve(context::AppContext& ctx, transitions::ExclusiveOwner& exclusive_owner,
                                              std::vector<ClaimedJob> rows, const GiveBack& give_back);

// Claims at most one ready execution, walking the queues as the batch does;
// its ledger entry is HandedOut; no sieve. Throws as claim_jobs.
std::optional<ClaimedJob> claim_job(const context::AppContext& ctx, std::optional<std::int64_t> process_id);

}  // namespace tavrin::worker
