// The operator's methods of `Tavrin`: queue pauses, failed-job recovery,
// blocked and scheduled job control, finished-job clean-up and manual runs of
// recurring tasks (see admin/).
#include <chrono>
#include <thread>

#include "admin/cleanup.hpp"
#include "admin/failed_jobs.hpp"
#include "admin/pauses.hpp"
#include "admin/recurring_run.hpp"
#include "admin/timestamps.hpp"
#include "admin/waiting_jobs.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"

namespace tavrin::types {
namespace {

using Ctx = const context::AppContext;

// ---- queue pauses

PyObject* pause_queue(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Every method here follows one pattern. It matches the arguments, converts them to C++ values
  // outside the lambda, then hands the admin call to run, whose result is returned to Python.
  // guarded wraps the body so a thrown error becomes a Python exception.
  return guarded([&] {
    // The trailing 1 makes queue_name required, given by position or keyword; a missing or extra
    // argument fails here, before run is called.
    const auto [name] = match_arguments<1>(args, kwargs, "pause_queue", {"queue_name"}, 1);
    const std::string queue = str_argument(name, "queue_name");
    return run(self, [&](Ctx& ctx) { return admin::pause_queue(ctx, queue); });
  });
}

PyObject* resume_queue(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    // Same argument handling as pause_queue, so a bad queue_name fails in the same way.
    const auto [name] = match_arguments<1>(args, kwargs, "resume_queue", {"queue_name"}, 1);
    const std::string queue = str_argument(name, "queue_name");
    return run(self, [&](Ctx& ctx) { return admin::resume_queue(ctx, queue); });
  });
}

PyObject* queue_paused(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    // The answer comes from admin::queue_paused, converted by run into the Python result.
    const auto [name] = match_arguments<1>(args, kwargs, "queue_paused", {"queue_name"}, 1);
    const std::string queue = str_argument(name, "queue_name");
    return run(self, [&](Ctx& ctx) { return admin::queue_paused(ctx, queue); });
  });
}

// Under METH_NOARGS, CPython passes no argument tuple, so the second parameter goes unnamed.
PyObject* paused_queues(PyObject* self, PyObject*) {
  return guarded([&] { return run(self, [](Ctx& ctx) { return admin::paused_queues(ctx); }); });
}

PyObject* pause_all(PyObject* self, PyObject*) {
  // Returns the count of newly paused queues; the lambda captures nothing, since there are no
  // arguments.
  return guarded([&] { return run(self, [](Ctx& ctx) { return admin::pause_all(ctx); }); });
}

PyObject* resume_all(PyObject* self, PyObject*) {
  // Returns the count of pause records deleted, as admin::resume_all reports it.
  return guarded([&] { return run(self, [](Ctx& ctx) { return admin::resume_all(ctx); }); });
}

// ---- jobs addressed by id

constexpr char kRetryFailed[] = "retry_failed";
// These names are arrays with linkage so their addresses can be template arguments of job_action
// and failed_bulk, which a string literal cannot be.
constexpr char kDiscardFailed[] = "discard_failed";
constexpr char kUnblock[] = "unblock";
constexpr char kCancelBlocked[] = "cancel_blocked";
constexpr char kCancelScheduled[] = "cancel_scheduled";

// One instantiation per job-id action. Method names the Python method in argument errors, and the
// action's bool is returned through run.
template <bool (*Action)(Ctx&, std::int64_t), const char* Method>
PyObject* job_action(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [value] = match_arguments<1>(args, kwargs, Method, {"job_id"}, 1);
    // job_id is converted before run, so a value of the wrong type fails without any database
    // call.
    const std::int64_t job_id = int64_argument(value, "job_id");
    return run(self, [&](Ctx& ctx) { return Action(ctx, job_id); });
  });
}

// ---- failed jobs by filter

template <std::uint64_t (*Action)(Ctx&, const query_builder::failed_executions::Filter&), const char* Method>
PyObject* failed_bulk(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The trailing 0 makes all five filters optional. Each omitted one stays unset in Filter, and
  // the admin action ANDs whichever are set.
  return guarded([&] {
    const auto [class_name, queue_name, since, until, error_like] = match_arguments<5>(
        args, kwargs, Method, {"class_name", "queue_name", "since", "until", "error_like"}, 0);
    query_builder::failed_executions::Filter filter;
    filter.class_name = optional_str(class_name, "class_name");
    filter.queue_name = optional_str(queue_name, "queue_name");
    // since and until arrive as seconds since the epoch.
    const auto since_seconds = optional_float(since);
    const auto until_seconds = optional_float(until);
    filter.error_pattern = optional_str(error_like, "error_like");
    // parse_optional_timestamp receives the argument's name so that a conversion error can name
    // it; an absent value stays unset.
    filter.created_since = admin::parse_optional_timestamp("since", since_seconds);
    filter.created_until = admin::parse_optional_timestamp("until", until_seconds);
    // One instantiation per bulk action; both return the count of failed executions they handled.
    return run(self, [&](Ctx& ctx) { return Action(ctx, filter); });
  });
}

constexpr char kRetryAllFailed[] = "retry_all_failed";
constexpr char kDiscardAllFailed[] = "discard_all_failed";

PyObject* unblock_all(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    // Both filters are optional; like unblock, the promotion bypasses the concurrency semaphore.
    const auto [class_name, queue_name] =
        match_arguments<2>(args, kwargs, "unblock_all", {"class_name", "queue_name"}, 0);
    const auto by_class = optional_str(class_name, "class_name");
    const auto by_queue = optional_str(queue_name, "queue_name");
    return run(self, [&](Ctx& ctx) { return admin::unblock_all(ctx, by_class, by_queue); });
  });
}

// ---- finished jobs

PyObject* clear_finished_jobs(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [batch, before] =
        match_arguments<2>(args, kwargs, "clear_finished_jobs", {"batch_size", "finished_before"}, 0);
    // An omitted batch_size falls back to the configured cleanup_batch_size; with
    // cleanup_batch_size 500 and no argument, the batch size is 500.
    const auto batch_size = optional_u64(batch, "batch_size");
    const auto finished_before = optional_float(before);
    // The settings are copied once, and both defaults are read from that copy.
    const auto settings = client_of(self).context()->settings;
    const std::uint64_t size = batch_size.value_or(settings.cleanup_batch_size);
    // The cutoff is fixed from now before run is called; without finished_before it is now minus
    // clear_finished_jobs_after, as the docstring states.
    const auto threshold = admin::cleanup_threshold(finished_before, settings.clear_finished_jobs_after, db::now_utc());
    return run(self, [&](Ctx& ctx) {
      // clear_finished_jobs is given a way to wait; this one blocks the calling thread with
      // sleep_for for the requested milliseconds.
      return admin::clear_finished_jobs(ctx, size, threshold,
                                        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    });
  });
}

PyObject* count_clearable_jobs(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [before] = match_arguments<1>(args, kwargs, "count_clearable_jobs", {"finished_before"}, 0);
    const auto finished_before = optional_float(before);
    // Same cutoff rule as clear_finished_jobs. Without finished_before the cutoff moves with now,
    // so a later clear may match more jobs than this count did.
    const auto threshold = admin::cleanup_threshold(
        finished_before, client_of(self).context()->settings.clear_finished_jobs_after, db::now_utc());
    return run(self, [&](Ctx& ctx) { return admin::count_clearable_jobs(ctx, threshold); });
  });
}

// ---- recurring tasks

PyObject* run_recurring_now(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [value] = match_arguments<1>(args, kwargs, "run_recurring_now", {"key"}, 1);
    // key is the task's user-facing name, not the recurring row id.
    const std::string key = str_argument(value, "key");
    return run(self, [&](Ctx& ctx) { return admin::run_recurring_now(ctx, key); });
  });
}

// The admin group handed to the Tavrin class. with_keywords adapts each three-argument function to
// the PyMethodDef slot. Each docstring's first line is a signature followed by a "--" line, which
// CPython reads as __text_signature__.
const PyMethodDef kAdminMethods[] = {
    {"pause_queue", with_keywords(pause_queue), kKeywordMethodFlags,
     "pause_queue($self, queue_name)\n--\n\n"
     "Pause a queue so workers stop claiming jobs from it.\n\n"
     "Returns:\n"
     "    bool: True if a new pause record was inserted, False if the queue was already paused."},
    {"resume_queue", with_keywords(resume_queue), kKeywordMethodFlags,
     "resume_queue($self, queue_name)\n--\n\n"
     "Resume a paused queue.\n\n"
     "Returns:\n"
     "    bool: True if a pause record was removed, False if the queue was not paused."},
    {"queue_paused", with_keywords(queue_paused), kKeywordMethodFlags,
     "queue_paused($self, queue_name)\n--\n\n"
     "Check whether a specific queue is currently paused."},
    {"paused_queues", paused_queues, METH_NOARGS,
     "paused_queues($self)\n--\n\n"
     "Return the list of currently paused queue names (sorted)."},
    {"pause_all", pause_all, METH_NOARGS,
     "pause_all($self)\n--\n\n"
     "Pause every queue that has at least one job. Already-paused queues are skipped.\n\n"
     "Returns:\n"
     "    int: Number of queues that were newly paused."},
    {"resume_all", resume_all, METH_NOARGS,
     "resume_all($self)\n--\n\n"
     "Resume every paused queue.\n\n"
     "Returns:\n"
     "    int: Number of pause records deleted."},
    {"retry_failed", with_keywords(job_action<admin::retry_failed, kRetryFailed>), kKeywordMethodFlags,
     "retry_failed($self, job_id)\n--\n\n"
     "Retry a single failed job by moving it back to the ready queue.\n\n"
     "Returns:\n"
     "    bool: True if the failed execution was found and retried,\n"
     "          False if no failed execution exists for ``job_id``."},
    {"discard_failed", with_keywords(job_action<admin::discard_failed, kDiscardFailed>), kKeywordMethodFlags,
     "discard_failed($self, job_id)\n--\n\n"
     "Discard a single failed job: mark it finished and remove the failed\n"
     "execution row.\n\n"
     "Returns:\n"
     "    bool: True if the failed execution was found and discarded,\n"
     "          False if no failed execution exists for ``job_id``."},
    {"retry_all_failed", with_keywords(failed_bulk<admin::retry_all_failed, kRetryAllFailed>), kKeywordMethodFlags,
     "retry_all_failed($self, class_name=None, queue_name=None, since=None, until=None, error_like=None)\n--\n\n"
     "Bulk retry failed jobs matching the given filters. All filters are\n"
     "optional and combined with AND.\n\n"
     "Args:\n"
     "    class_name: Match exact class name (e.g. ``\"MyJob\"``).\n"
     "    queue_name: Match exact queue name.\n"
     "    since: Lower bound on ``failed_executions.created_at``, seconds\n"
     "           since epoch.\n"
     "    until: Upper bound on ``failed_executions.created_at``, seconds\n"
     "           since epoch.\n"
     "    error_like: SQL ``LIKE`` pattern against the stored error blob\n"
     "           (e.g. ``\"%TimeoutError%\"``).\n\n"
     "Returns:\n"
     "    int: Number of failed executions retried."},
    {"discard_all_failed", with_keywords(failed_bulk<admin::discard_all_failed, kDiscardAllFailed>), kKeywordMethodFlags,
     "discard_all_failed($self, class_name=None, queue_name=None, since=None, until=None, error_like=None)\n--\n\n"
     "Bulk discard failed jobs matching the given filters. Same signature\n"
     "as :func:`retry_all_failed`; returns the number of failed executions\n"
     "discarded."},
    {"unblock", with_keywords(job_action<admin::unblock, kUnblock>), kKeywordMethodFlags,
     "unblock($self, job_id)\n--\n\n"
     "Promote a single blocked job back to the ready queue.\n\n"
     "Inserts a ready_execution mirroring the blocked row's queue and\n"
     "priority, then removes the blocked_execution. This **bypasses the\n"
     "concurrency semaphore** \u2014 call sites are typically admin recovery\n"
     "paths where the user is explicitly overriding the lock; the\n"
     "dispatcher's auto-unblock path (`expires_at` sweep) is the one that\n"
     "respects the semaphore.\n\n"
     "Returns:\n"
     "    bool: True if a blocked execution existed and was promoted to\n"
     "          ready, False if no blocked execution exists for ``job_id``."},
    {"unblock_all", with_keywords(unblock_all), kKeywordMethodFlags,
     "unblock_all($self, class_name=None, queue_name=None)\n--\n\n"
     "Bulk promote matching blocked jobs back to the ready queue. All\n"
     "filters are optional and combined with AND. Like :func:`unblock`,\n"
     "this **bypasses the concurrency semaphore**.\n\n"
     "Args:\n"
     "    class_name: Match exact class name (e.g. ``\"MyJob\"``).\n"
     "    queue_name: Match exact queue name.\n\n"
     "Returns:\n"
     "    int: Number of blocked executions promoted to ready."},
    {"cancel_blocked", with_keywords(job_action<admin::cancel_blocked, kCancelBlocked>), kKeywordMethodFlags,
     "cancel_blocked($self, job_id)\n--\n\n"
     "Cancel a blocked job: remove both the blocked_execution and the job\n"
     "row entirely.\n\n"
     "Mirrors the control-plane ``POST /blocked-jobs/:id/cancel`` action.\n\n"
     "Returns:\n"
     "    bool: True if a blocked execution existed and was cancelled,\n"
     "          False if no blocked execution exists for ``job_id``."},
    {"cancel_scheduled", with_keywords(job_action<admin::cancel_scheduled, kCancelScheduled>), kKeywordMethodFlags,
     "cancel_scheduled($self, job_id)\n--\n\n"
     "Cancel a scheduled job: mark it finished and remove the\n"
     "scheduled_execution row.\n\n"
     "Mirrors the control-plane ``POST /scheduled-jobs/:id/cancel`` action.\n\n"
     "Returns:\n"
     "    bool: True if a scheduled execution existed and was cancelled,\n"
     "          False if no scheduled execution exists for ``job_id``."},
    {"clear_finished_jobs", with_keywords(clear_finished_jobs), kKeywordMethodFlags,
     "clear_finished_jobs($self, batch_size=None, finished_before=None)\n--\n\n"
     "Clear finished jobs older than the configured threshold.\n"
     "Returns the total number of jobs deleted.\n"
     "Args:\n"
     "    batch_size: Optional batch size for deletion (default: cleanup_batch_size config)\n"
     "    finished_before: Optional timestamp - delete jobs finished before this time\n"
     "                     (default: now - clear_finished_jobs_after config)\n"
     "Returns:\n"
     "    int: Number of deleted jobs"},
    {"count_clearable_jobs", with_keywords(count_clearable_jobs), kKeywordMethodFlags,
     "count_clearable_jobs($self, finished_before=None)\n--\n\n"
     "Count finished jobs older than the configured threshold that can be cleared.\n"
     "Args:\n"
     "    finished_before: Optional timestamp - count jobs finished before this time\n"
     "                     (default: now - clear_finished_jobs_after config)\n"
     "Returns:\n"
     "    int: Number of clearable jobs"},
    {"run_recurring_now", with_keywords(run_recurring_now), kKeywordMethodFlags,
     "run_recurring_now($self, key)\n--\n\n"
     "Enqueue a recurring task immediately, bypassing its cron schedule.\n\n"
     "Mirrors the control-plane ``POST /recurring-jobs/:id/run`` action,\n"
     "but takes the task ``key`` (the schedule's user-facing name) instead\n"
     "of the internal row id. Each call uses ``now()`` for the recurring\n"
     "run's ``scheduled_at``, so back-to-back calls each enqueue a fresh\n"
     "job.\n\n"
     "Returns:\n"
     "    bool: True if the task was found and a job was enqueued, False if\n"
     "          no recurring task exists with that key. (Also False in the\n"
     "          rare case where another scheduler claims the same\n"
     "          ``(task_key, scheduled_at)`` slot first.)"},
};

}  // namespace

// The array has no terminating empty entry, so the span covers exactly the admin methods.
std::span<const PyMethodDef> admin_methods() { return kAdminMethods; }

}  // namespace tavrin::types
