// A run of a recurring task at the operator's request, outside its schedule:
// the task's row is read by key and enqueued through the scheduler's own
// exactly-once enqueue with the current time as its run time, so hooks,
// concurrency routing and the one-run-per-(task, time) claim are the
// scheduler's. run_recurring_now throws TavrinError (Generic) with the
// call's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "admin/call.hpp"
#include "context/app_context.hpp"

namespace tavrin::admin {

// True when a job was stored (ready or blocked) and its queue's workers were
// notified where notifications are on; false when no task has the key or the
// enqueue stored no job (a hook skipped it, the run time was taken already or
// its concurrency policy discarded it).
bool run_recurring_now(const context::AppContext& ctx, const std::string& key);

// A run of the task with this row id, as run_recurring_now runs it; `queue`
// is the stored job's queue, none when the enqueue stored no job.
struct TaskRun {
  std::string key;
  std::string class_name;
  std::optional<std::string> queue;
};
// The dashboard's run, on connections of `pool`, taken one at a time: nothing
// when no task has the id. Throws the failure itself (db::DbError, or the
// enqueue's TavrinError), unworded, so the caller can tell a pool that had no
// connection free and a COMMIT without an answer from the rest.
std::optional<TaskRun> run_recurring_task(const context::AppContext& ctx, db::Pool& pool, std::int64_t id);

}  // namespace tavrin::admin
