// One run of a recurring task: its job document, its concurrency constraint
// and enqueue hooks, stored exactly once per (task key, run time). Used by the
// task loops and by the manual runs of a task.
#pragma once

#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "context/scheduled_entry.hpp"
#include "db/pool.hpp"
#include "db/value.hpp"

namespace tavrin::recurring {

// The queue of the stored job when a ready or blocked execution was written;
// nothing when an enqueue hook skipped the run, another scheduler owned it or
// its concurrency policy discarded it. Blocks on the database; takes the
// interpreter lock only for the Python hooks, so call it without holding it.
// Throws TavrinError::custom ("Task key is missing", "Failed to serialize
// args for task '{}': {}", the hooks' failures) before anything is written;
// db::DbError, the transaction's failure; TavrinError when the routing's block
// expiry leaves the date range.
std::optional<std::string> enqueue_job(db::Pool& pool, const context::AppContext& ctx, context::ScheduledEntry entry,
                                       db::Timestamp run_at);

}  // namespace tavrin::recurring
