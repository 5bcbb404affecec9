// Running one job's Python code on the calling thread: its arguments decoded
// from the stored document, a fresh instance of its class, the resumable-step
// object and the perform hooks in their fixed order. No Python exception
// leaves it: a raised one is classified (classify.hpp).
#pragma once

#include <optional>

#include "context/runnable.hpp"
#include "entities/tavrin_jobs.hpp"
#include "error/error.hpp"
#include "runtime/cancellation_token.hpp"
#include "transitions/run_outputs.hpp"

namespace tavrin::types {

// The error the failed execution records, or none when the job is finished
// (possibly with a follow-up job in `outputs.retry_info`). Sets
// `outputs.continuation_info` from the stored document and clears it on
// success. A step checkpoint interrupts once `shutdown_token` is cancelled;
// without a token it never does. Needs the interpreter lock.
std::optional<TavrinError> invoke_job(const context::Runnable& runnable, transitions::RunOutputs& outputs,
                                      entities::tavrin_jobs::Model& job,
                                      std::optional<runtime::CancellationToken> shutdown_token);

}  // namespace tavrin::types
