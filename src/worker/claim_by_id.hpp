// Claiming one ready job by its id, outside the worker's claim pass: for
// tests and tools that drive one execution themselves.
#pragma once

#include <cstdint>
#include <memory>

#include "worker/execution.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {

// In one transaction: takes the job's queue slot, moves its ready execution
// to a claim without a process, then enters the claim in the ledger as
// HandedOut, as a claim of `worker`. Throws TavrinError: JobNotFound when the
// job is not ready (or its queue has no free slot), JobClassNotRegistered, or Database.
std::unique_ptr<Execution> claim_ready_job(const Worker& worker, std::int64_t job_id);

}  // namespace tavrin::worker
