// The underscore methods of `Tavrin`: test hooks that read or force the
// client's internal state, or run one internal step without the loop that
// normally drives it.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "client/drain_probe.hpp"
#include "config/yaml_document.hpp"
#include "config/yaml_merge.hpp"
#include "context/scheduled_entry.hpp"
#include "error/error.hpp"
#include "recurring/enqueue_job.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/execution/execution_class.hpp"
#include "types/job/job_registration.hpp"
#include "utils/duration.hpp"
#include "worker/claim_by_id.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Both helpers go through client_of(self) on every call, so each hook sees the client's current
// context and worker; nothing is cached between calls.
std::shared_ptr<context::AppContext> hook_context(PyObject* self) { return client_of(self).context(); }
std::shared_ptr<worker::Worker> hook_worker(PyObject* self) { return client_of(self).worker(); }

// ---- the claim ledger and the values should_drain_exit() depends on

PyObject* ledger_state(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    const auto [id] = match_arguments<1>(args, kwargs, "_ledger_state", {"id"}, 1);
    const std::int64_t key = int64_argument(id, "id");
    // The whole ledger is copied into a snapshot and the id is looked up there, so the answer is
    // the state at the moment of the snapshot; an id with no entry gives None rather than an
    // error.
    const auto entries = hook_context(self)->ledger_snapshot();
    const auto found = entries.find(key);
    if (found == entries.end()) Py_RETURN_NONE;
    // The state goes back as the enum's integer value, which is the same numbering that
    // _set_ledger_state accepts.
    return PyLong_FromLong(static_cast<long>(found->second));
  });
}

PyObject* set_ledger_state(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [id, state] = match_arguments<2>(args, kwargs, "_set_ledger_state", {"id", "state"}, 2);
    const std::int64_t key = int64_argument(id, "id");
    // The state is bounded to 0..255 before it is mapped, so 7 is accepted and becomes
    // CleanupPending, while -1 or 256 are refused by bounded_int_argument.
    const std::int64_t value = bounded_int_argument(state, "state", 0, 255);
    // Every value past InFlight counts as clean-up pending.
    const auto claim_state = value == 0   ? context::ClaimState::Dispatched
                             : value == 1 ? context::ClaimState::InFlight
                                          : context::ClaimState::CleanupPending;
    hook_context(self)->ledger_set(key, claim_state);
    Py_RETURN_NONE;
  });
}

PyObject* exclusive_owner(PyObject* self, PyObject*) {
  // An owner of 0 is reported as None; any other value is the claimed-execution id held by the
  // exclusive owner.
  const std::int64_t owner = hook_worker(self)->exclusive_owner()->get();
  if (owner == 0) Py_RETURN_NONE;
  return PyLong_FromLongLong(owner);
}

PyObject* is_exclusive_active(PyObject* self, PyObject*) {
  // This reads held() separately instead of testing for a non-zero owner, so the two hooks can
  // disagree if the owner's flag and id ever diverge.
  return PyBool_FromLong(hook_worker(self)->exclusive_owner()->held());
}

// Ends an InFlight guard normally, or by a C++ exception unwinding its scope.
PyObject* drop_in_flight_guard(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [id, panicking] =
        match_arguments<2>(args, kwargs, "_drop_in_flight_guard", {"id", "panicking"}, 2);
    const std::int64_t key = int64_argument(id, "id");
    const bool unwinding = bool_argument(panicking, "panicking");
    // The ledger pointer is moved into whichever guard gets built; only one of the two branches
    // runs, so it is moved exactly once.
    std::shared_ptr<context::ClaimLedger> ledger = hook_context(self)->claim_ledger;
    if (!unwinding) {
      // On this path the guard is created and destroyed at the end of this block, so its
      // destructor runs on the normal, non-unwinding path.
      context::InFlightGuard guard(std::move(ledger), key);
      Py_RETURN_NONE;
    }
    try {
      context::InFlightGuard guard(std::move(ledger), key);
      // Here the guard's destructor runs while this exception unwinds the try block; the empty
      // catch then swallows it, so the hook still returns None.
      throw std::runtime_error("forced failure to exercise the in-flight guard's unwinding");
    } catch (const std::runtime_error&) {
    }
    Py_RETURN_NONE;
  });
}

PyObject* set_claim_in_progress(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [value] = match_arguments<1>(args, kwargs, "_set_claim_in_progress", {"value"}, 1);
    // The flag is set on the worker exactly as given; none of these hooks clears it afterwards, so
    // it stays forced until it is set again.
    hook_worker(self)->set_claim_in_progress_for_test(bool_argument(value, "value"));
    Py_RETURN_NONE;
  });
}

// ---- the worker's dispatch-failure handling, one step at a time

PyObject* add_dispatch_retry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [claimed_id] = match_arguments<1>(args, kwargs, "_add_dispatch_retry", {"claimed_id"}, 1);
    const std::int64_t id = int64_argument(claimed_id, "claimed_id");
    // The worker is fetched while the interpreter lock is still held, because hook_worker reads
    // the Python self; the lambda passed to released touches only the C++ worker.
    const auto worker = hook_worker(self);
    // A failed push surfaces as RuntimeError with this prefix; fail_claimed_by_id and
    // delete_claimed_by_id below have no such mapping, so their errors reach Python through
    // guarded alone.
    return with_error_mapping({PyExc_RuntimeError, "_add_dispatch_retry failed: "},
                              [&] { return released([&] { worker->add_dispatch_retry_for_test(id); }); });
  });
}

PyObject* fail_claimed_by_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [execution_id, job_id, error_msg] = match_arguments<3>(
        args, kwargs, "_fail_claimed_by_id", {"execution_id", "job_id", "error_msg"}, 3);
    const std::int64_t claimed = int64_argument(execution_id, "execution_id");
    const std::int64_t job = int64_argument(job_id, "job_id");
    // The error text is copied into a std::string before released runs, so the lambda uses no
    // Python object.
    const std::string error = str_argument(error_msg, "error_msg");
    const auto worker = hook_worker(self);
    return released([&] { worker->fail_claimed_by_id(claimed, job, error); });
  });
}

PyObject* delete_claimed_by_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [execution_id] = match_arguments<1>(args, kwargs, "_delete_claimed_by_id", {"execution_id"}, 1);
    const std::int64_t claimed = int64_argument(execution_id, "execution_id");
    const auto worker = hook_worker(self);
    return released([&] { worker->delete_claimed_by_id(claimed); });
  });
}

PyObject* run_dispatch_reconcile_once(PyObject* self, PyObject*) {
  return guarded([&] {
    const auto worker = hook_worker(self);
    // Runs one reconcile pass; a second call works on whatever rows the first pass left in the
    // retry set.
    return released([&] { worker->reconcile_dispatch_retry(); });
  });
}

// ---- one ready job handed over without the claim pass

PyObject* claim_execution(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [value] = match_arguments<1>(args, kwargs, "_claim_execution", {"job_id"}, 1);
    const std::int64_t job_id = int64_argument(value, "job_id");
    // The shared_ptr keeps the client core alive across the unlocked section below.
    const std::shared_ptr<client::Client> core = core_of(self);
    std::unique_ptr<worker::Execution> execution;
    {
      // The claim runs with the interpreter lock released; the lock comes back at the closing
      // brace, before wrap_execution builds the Python object.
      GilRelease unlocked;
      execution = worker::claim_ready_job(*core->worker(), job_id);
    }
    // wrap_execution takes ownership of the Execution, and release() hands the new reference to
    // CPython as the return value.
    return wrap_execution(std::move(execution)).release().ptr();
  });
}

// ---- the planned memory recycle

PyObject* request_worker_memory_recycle(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [rss] = match_arguments<1>(args, kwargs, "_request_worker_memory_recycle", {"rss_bytes"}, 1);
    const std::uint64_t rss_bytes = unsigned_int_argument(rss, "rss_bytes");
    // The recycle request is recorded first and the quiet token is cancelled second, so anything
    // reacting to the cancellation already sees the request and its size.
    hook_worker(self)->memory_recycle().request(rss_bytes);
    hook_context(self)->quiet_token.cancel();
    Py_RETURN_NONE;
  });
}

PyObject* should_worker_memory_recycle_exit(PyObject* self, PyObject*) {
  return guarded([&] {
    const std::shared_ptr<worker::Worker> worker = hook_worker(self);
    // Only the exit test is evaluated, and its result is passed back through released as the
    // Python return value.
    return released([&] { return client::memory_recycle_exit_test(*worker); });
  });
}

// ---- one recurring run, from a task entry written as in the schedule file

// `entry` is the task's YAML mapping, `run_at` a UTC time as text; returns
// the queue of the stored job, or None when nothing was enqueued.
PyObject* run_recurring_task(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    const auto [key_value, entry_value, run_at_value] =
        match_arguments<3>(args, kwargs, "_run_recurring_task", {"key", "entry", "run_at"}, 3);
    const std::string key = str_argument(key_value, "key");
    const std::string entry_text = str_argument(entry_value, "entry");
    const std::string run_at_text = str_argument(run_at_value, "run_at");
    const std::optional<db::Timestamp> run_at = db::parse_timestamp(run_at_text);
    // An unparsable run time is refused before any YAML is read, and the error message includes
    // the text that was given.
    if (!run_at) throw TavrinError::invalid_argument("Invalid run time: " + run_at_text);
    // The text is parsed as one YAML document and its merge keys are expanded before the entry is
    // read, so anchors and merges behave as they do in the schedule file.
    context::ScheduledEntry entry = context::read_scheduled_entry(
        config::apply_merge_keys(config::parse_yaml_document(entry_text)), key);
    // The key is assigned again after reading, so the stored entry always carries the key passed
    // in, whatever read_scheduled_entry set.
    entry.key = key;
    client::Client& client = client_of(self);
    // The client is checked for usability before its pool and context are touched.
    client.ensure_usable();
    const auto ctx = client.context();
    std::optional<std::string> queue;
    {
      GilRelease unlocked;
      // The entry is moved into enqueue_job and must not be used after this call; an empty result
      // maps to None below.
      queue = recurring::enqueue_job(*client.pool(), *ctx, std::move(entry), *run_at);
    }
    if (!queue) Py_RETURN_NONE;
    return py::str(*queue).release().ptr();
  });
}

// ---- settings and registrations as the process holds them

PyObject* proc_slot(PyObject* self, PyObject*) {
  return guarded([&] {
    const auto slot = client_of(self).proc_slot();
    if (!slot) Py_RETURN_NONE;
    // A present slot is returned as the 2-tuple (first, second).
    return py::make_tuple(slot->first, slot->second).release().ptr();
  });
}

PyObject* config_snapshot(PyObject* self, PyObject*) {
  return guarded([&] {
    const std::shared_ptr<const context::AppContext> ctx = hook_context(self);
    const context::Settings& s = ctx->settings;
    // This table is the only place the snapshot's key names are spelled, so exposing another
    // duration means adding a row here.
    const std::pair<const char*, Duration> durations[] = {
        {"notify_throttle_interval", s.notify_throttle_interval},
        {"process_heartbeat_interval", s.process_heartbeat_interval},
        {"process_alive_threshold", s.process_alive_threshold},
        {"shutdown_timeout", s.shutdown_timeout},
        {"clear_finished_jobs_after", s.clear_finished_jobs_after},
        {"cleanup_interval", s.cleanup_interval},
        {"default_concurrency_control_period", s.default_concurrency_control_period},
        {"dispatcher_polling_interval", s.dispatcher_polling_interval},
        {"dispatcher_concurrency_maintenance_interval", s.dispatcher_concurrency_maintenance_interval},
        {"control_plane_sse_interval", s.control_plane_sse_interval},
        {"worker_polling_interval", s.worker_polling_interval},
        {"worker_memory_check_interval", s.worker_memory_check_interval},
        {"worker_memory_graceful_timeout", s.worker_memory_graceful_timeout},
    };
    py::dict snapshot;
    // Each duration is reported as float seconds, so a 1500 ms interval appears as 1.5.
    for (const auto& [key, duration] : durations) snapshot[key] = duration.as_secs_f64();
    // The batch size is the one entry that is not a duration, and it is stored as its raw number.
    snapshot["dispatcher_batch_size"] = s.dispatcher_batch_size;
    return snapshot.release().ptr();
  });
}

PyObject* dispatcher_concurrency_maintenance(PyObject* self, PyObject*) {
  // The flag is read straight from the context, with no arguments to parse.
  return PyBool_FromLong(hook_context(self)->dispatcher_concurrency_maintenance);
}

PyObject* rate_limit_config_for_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [value] = match_arguments<1>(args, kwargs, "_rate_limit_config_for", {"class_name"}, 1);
    const std::string class_name = str_argument(value, "class_name");
    // rate_limit_config_for already returns a Python object; release() passes that reference to
    // the caller.
    return rate_limit_config_for(*hook_context(self), class_name).release().ptr();
  });
}

// Each doc string opens with the signature followed by "\n--\n\n", the form CPython reads to build
// __text_signature__; methods that take arguments go through with_keywords.
const PyMethodDef kTestHookMethods[] = {
    {"_ledger_state", with_keywords(ledger_state), kKeywordMethodFlags,
     "_ledger_state($self, id)\n--\n\n"
     "Test-only hook: the claim-ledger state of a claimed execution (0\n"
     "dispatched, 1 in flight, 2 clean-up pending), or None."},
    {"_set_ledger_state", with_keywords(set_ledger_state), kKeywordMethodFlags,
     "_set_ledger_state($self, id, state)\n--\n\n"
     "Test-only hook: force the claim-ledger state of a claimed execution."},
    {"_exclusive_owner", exclusive_owner, METH_NOARGS,
     "_exclusive_owner($self)\n--\n\n"
     "Test-only hook: the claimed-execution id of the exclusive job in flight, or None."},
    {"_is_exclusive_active", is_exclusive_active, METH_NOARGS,
     "_is_exclusive_active($self)\n--\n\n"
     "Test-only hook: whether an exclusive job holds the worker."},
    {"_drop_in_flight_guard", with_keywords(drop_in_flight_guard), kKeywordMethodFlags,
     "_drop_in_flight_guard($self, id, panicking)\n--\n\n"
     "Test-only hook: mark a claimed execution in flight and end its guard,\n"
     "normally or by a forced failure."},
    {"_set_claim_in_progress", with_keywords(set_claim_in_progress), kKeywordMethodFlags,
     "_set_claim_in_progress($self, value)\n--\n\n"
     "Test-only hook: force the flag of a claim pass under way."},
    {"_add_dispatch_retry", with_keywords(add_dispatch_retry), kKeywordMethodFlags,
     "_add_dispatch_retry($self, claimed_id)\n--\n\n"
     "Load the persisted `claimed_executions` row by id and push it into the\n"
     "dispatch-retry set, simulating a residual whose dispatch-failure requeue\n"
     "also failed. Test-only hook for seeding a reconcile scenario."},
    {"_fail_claimed_by_id", with_keywords(fail_claimed_by_id), kKeywordMethodFlags,
     "_fail_claimed_by_id($self, execution_id, job_id, error_msg)\n--\n\n"
     "Drive the private `fail_claimed_by_id` dispatch path (runnable\n"
     "unregistered) for the given claimed_executions id. Test-only hook:\n"
     "asserts the ledger entry is cleared after the claimed row is failed."},
    {"_delete_claimed_by_id", with_keywords(delete_claimed_by_id), kKeywordMethodFlags,
     "_delete_claimed_by_id($self, execution_id)\n--\n\n"
     "Drive the private `delete_claimed_by_id` dispatch path (job record is\n"
     "gone) for the given claimed_executions id. Test-only hook: asserts the\n"
     "ledger entry is cleared after the claimed row is dropped."},
    {"_run_dispatch_reconcile_once", run_dispatch_reconcile_once, METH_NOARGS,
     "_run_dispatch_reconcile_once($self)\n--\n\n"
     "Run exactly the dispatch-failure reconcile the maintenance tick runs:\n"
     "drain the dispatch-retry set, retry the requeue, drop the ledger entry\n"
     "for each row that now succeeds, and re-stash the rest. Test-only hook so\n"
     "a regression test can drive the reconcile without the full main loop."},
    {"_claim_execution", with_keywords(claim_execution), kKeywordMethodFlags,
     "_claim_execution($self, job_id)\n--\n\n"
     "Test-only hook: claims the ready job `job_id` for this process and returns its Execution."},
    {"_request_worker_memory_recycle", with_keywords(request_worker_memory_recycle), kKeywordMethodFlags,
     "_request_worker_memory_recycle($self, rss_bytes)\n--\n\n"
     "Test-only hook: enter the planned memory recycle as the worker's memory\n"
     "check does, with `rss_bytes` as the measured resident size."},
    {"_should_worker_memory_recycle_exit", should_worker_memory_recycle_exit, METH_NOARGS,
     "_should_worker_memory_recycle_exit($self)\n--\n\n"
     "Test-only hook: the worker loop's exit test of a requested memory\n"
     "recycle; it never ends the process itself."},
    {"_run_recurring_task", with_keywords(run_recurring_task), kKeywordMethodFlags,
     "_run_recurring_task($self, key, entry, run_at)\n--\n\n"},
    {"_proc_slot", proc_slot, METH_NOARGS, "_proc_slot($self)\n--\n\n"},
    {"_config_snapshot", config_snapshot, METH_NOARGS, "_config_snapshot($self)\n--\n\n"},
    {"_dispatcher_concurrency_maintenance", dispatcher_concurrency_maintenance, METH_NOARGS,
     "_dispatcher_concurrency_maintenance($self)\n--\n\n"},
    {"_rate_limit_config_for", with_keywords(rate_limit_config_for_method), kKeywordMethodFlags,
     "_rate_limit_config_for($self, class_name)\n--\n\n"
     "Debug accessor \u2014 returns the rate limit config for a registered class\n"
     "as a dict, or None when the class did not declare `rate_limit_max`."},
};

}  // namespace

// The span views the static array, so callers see every entry without a copy.
std::span<const PyMethodDef> test_hook_methods() { return kTestHookMethods; }

}  // namespace tavrin::types
