// What becomes of a job whose code raised: enqueued again to resume its steps,
// retried after a wait, finished by a handler, discarded, rescued or failed.
// The policies are read from the job class at the moment of the error.
// Called with the interpreter lock held.
#pragma once

#include <optional>

#include <pybind11/pytypes.h>

#include "context/runnable.hpp"
#include "entities/tavrin_jobs.hpp"
#include "db/value.hpp"
#include "error/error.hpp"
#include "transitions/run_outputs.hpp"
#include "utils/duration.hpp"

namespace tavrin::types {

// The error the failed execution records; none when the job is finished
// (the decision to enqueue it again is left in `outputs.retry_info`). On a
// failure the job's counters in `job.arguments` are raised.
std::optional<TavrinError> handle_execution_error(const context::Runnable& runnable, transitions::RunOutputs& outputs,
                                                  entities::tavrin_jobs::Model& job, pybind11::handle exception);

// "[ValueError]", "[ValueError, KeyError]", "[Outer.Inner]"; "[]" for an entry
// that is neither a class nor a tuple. Throws the error of reading a name.
std::string strategy_exception_key(pybind11::handle classes);

// Now plus `wait`; TavrinError (Validation) "Invalid delay duration: ..." when
// the wait or the due time is beyond what a timestamp holds.
db::Timestamp retry_due_time(const Duration& wait);

// A fresh instance of the job class with `id` set; None when the class
// cannot be called without arguments.
pybind11::object build_job_instance(pybind11::handle job_class, std::int64_t job_id);

}  // namespace tavrin::types
