/*
 * Implements the enqueue hooks for Python job classes and drives perform_later through them.
 * before_store runs before_enqueue and around_enqueue up to its first yield, and returns either
 * SkippedBy, naming the hook that stopped the enqueue, or a Session holding the instance and the
 * paused generator. After the store the caller reports to the session: enqueued resumes the
 * generator and runs after_enqueue, failed throws the store error into the generator, not_enqueued
 * closes it. HookCaller decides whether hook errors reach Python unchanged or become TavrinError
 * and log lines.
 */
#include "types/job/enqueue_hooks.hpp"

#include <chrono>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "context/enqueue_hooks.hpp"
#include "db/error.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "types/job/abort_enqueue.hpp"
#include "types/job/active_job.hpp"
#include "types/job/concurrency_constraint.hpp"
#include "types/job/enqueue_preparation.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_values.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using context::HookCaller;

// Only ActiveJob instances carry a JobRecord that the hooks can update.
bool is_active_job(py::handle instance) { return PyObject_IsInstance(instance.ptr(), active_job_class().ptr()) == 1; }

// A hook before the store failed: a Python caller gets the hook's own
// exception; the runtime's enqueue fails with "{step}: {exception}".
[[noreturn]] void hook_failed(HookCaller caller, const char* step, py::error_already_set& error) {
  // The bare `throw;` rethrows the exception being handled, so this must only be called from
  // inside a catch block, as every caller does.
  if (caller == HookCaller::Python) throw;
  throw TavrinError::custom(fmt::format("{}: {}", step, exception_display(error)));
}

// Logged under the caller's target.
void log_hook_failure(HookCaller caller, const char* event, py::error_already_set& error) {
  // restore() puts the exception back into the interpreter so take_python_error_debug can read it
  // and clear it.
  error.restore();
  const std::string debug = take_python_error_debug();
  if (caller == HookCaller::Python)
    TAVRIN_LOG_ERROR("tavrin::types", "{}: {}", event, debug);
  else
    TAVRIN_LOG_ERROR("tavrin::scheduler", "{}: {}", event, debug);
}

// The runtime's enqueues (recurring runs) may go on while the interpreter
// shuts down; once it is gone no hook runs, and such an enqueue fails.
void require_interpreter(const InterpreterLock& gil) {
  if (!gil.held()) throw TavrinError::python("the interpreter has ended");
}

// Looked up on each call; an import failure reaches the callers as py::error_already_set.
py::object builtin_next() { return py::module_::import("builtins").attr("next"); }

class Session final : public context::EnqueueHookSession {
 public:
  Session(PyRef instance, PyRef generator, bool after_enqueue, HookCaller caller)
      : instance_(std::move(instance)),
        generator_(std::move(generator)),
        after_enqueue_(after_enqueue),
        caller_(caller) {}

  // Builds the Python form of the store error (the mapped exception for a Python caller, a
  // RuntimeError with its message for the runtime), throws it into a paused generator, and raises
  // it for a Python caller; without the interpreter it does nothing.
  void failed(const std::exception& failure) override {
    InterpreterLock gil;
    if (!gil.held()) return;
    const py::object error =
        caller_ == HookCaller::Python
            ? python_exception(failure, {.prefix = "Error: ", .text = ErrorText::Debug})
            : py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(std::string(failure.what()));
    if (generator_) {
      try {
        // generator.throw(type, value); the generator may catch it, yield or end, and any error it
        // raises is ignored.
        python_call(handle(generator_).attr("throw"), py::make_tuple(py::type::of(error), error));
      } catch (py::error_already_set&) {
        // Whatever the generator does with the failure, the enqueue failed with it.
      }
    }
    if (caller_ == HookCaller::Python) {
      // Sets the exception with its own type so error_already_set captures exactly this object.
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
      throw py::error_already_set();
    }
  }

  void enqueued(std::int64_t job_id, const std::optional<std::string>& active_job_id) override {
    // Without a paused generator or an after hook there is nothing to run, so the interpreter lock
    // is not even taken.
    if (!generator_ && !after_enqueue_) return;
    InterpreterLock gil;
    if (!gil.held()) return;
    const py::handle instance = handle(instance_);
    // The rest of a recurring run's around hook sees the stored ids; the
    // around hook of perform_later() ends before the instance learns its id.
    if (caller_ == HookCaller::Runtime) record_ids(instance, job_id, active_job_id);
    if (generator_) resume_after_yield();
    if (caller_ == HookCaller::Python) record_ids(instance, job_id, active_job_id);
    if (after_enqueue_) {
      try {
        // after_enqueue failures are only logged, never raised, since the job is already stored.
        python_call(instance.attr("after_enqueue"));
      } catch (py::error_already_set& error) {
        log_hook_failure(caller_, "after_enqueue hook error", error);
      }
    }
  }

  void not_enqueued() override {
    // Closing raises GeneratorExit inside the generator at its yield, so its cleanup runs without
    // the after-yield part.
    if (!generator_) return;
    InterpreterLock gil;
    if (!gil.held()) return;
    try {
      python_call(handle(generator_).attr("close"));
    } catch (py::error_already_set&) {
      // Nothing was enqueued; what the generator does on closing changes nothing.
    }
  }

 private:
  static py::handle handle(const PyRef& ref) { return py::handle(ref.get()); }

  // A job without an active id is recorded with an empty string.
  static void record_ids(py::handle instance, std::int64_t job_id, const std::optional<std::string>& active_job_id) {
    if (!is_active_job(instance)) return;
    core::JobRecord& record = job_record_of(instance);
    record.id = job_id;
    record.active_job_id = active_job_id.value_or("");
  }

  // The rest of around_enqueue. A Python caller gets its failure raised; the
  // runtime's enqueue logs it.
  void resume_after_yield() {
    // The first next() ran the generator up to its yield; this second one runs the rest.
    // StopIteration is the normal end, and a generator that yields again is simply left suspended.
    py::object next;
    try {
      next = builtin_next();
    } catch (py::error_already_set&) {
      if (caller_ == HookCaller::Python) throw;
      return;  // the generator is released without being resumed
    }
    try {
      python_call(next, py::make_tuple(handle(generator_)));
    } catch (py::error_already_set& error) {
      if (error.matches(PyExc_StopIteration)) return;
      if (caller_ == HookCaller::Python) throw;
      log_hook_failure(caller_, "around_enqueue after-yield error", error);
    }
  }

  PyRef instance_;
  PyRef generator_;
  bool after_enqueue_;
  HookCaller caller_;
};

class PythonEnqueueHooks final : public context::EnqueueHooks {
 public:
  // The stored JSON arguments become positional arguments only, with no keywords; Python errors
  // surface as TavrinError::python.
  std::optional<context::ConcurrencyConstraint> concurrency_constraint(const context::Runnable& runnable,
                                                                       const nlohmann::json& args) const override {
    InterpreterLock gil;
    require_interpreter(gil);
    try {
      py::tuple positional(args.size());
      for (std::size_t i = 0; i < args.size(); ++i) positional[i] = json_value_to_python(args[i]);
      return get_concurrency_constraint(runnable, positional, py::none());
    } catch (py::error_already_set& error) {
      throw TavrinError::python(exception_display(error));
    }
  }

  PyRef new_instance(const context::Runnable& runnable) const override {
    InterpreterLock gil;
    require_interpreter(gil);
    try {
      // Calls the class with no arguments to make a fresh instance for the hooks.
      const py::object instance = python_call(runnable.python_class.get());
      return PyRef::borrow(instance.ptr());
    } catch (py::error_already_set& error) {
      // hook_failed never returns, so control cannot fall off the end of this function.
      hook_failed(HookCaller::Runtime, "Failed to create instance", error);
    }
  }

  context::EnqueueHookPhase before_store(const PyRef& instance_ref, const context::HookFlags& flags,
                                         const context::HookedJob& job, HookCaller caller) const override {
    InterpreterLock gil;
    require_interpreter(gil);
    const py::handle instance(instance_ref.get());
    // The record is updated before any hook runs so each hook sees the values that will be stored.
    const bool any = flags.before_enqueue || flags.around_enqueue || flags.after_enqueue;
    if (any && is_active_job(instance)) {
      // The hooks see the final queue, priority, job id and document.
      core::JobRecord& record = job_record_of(instance);
      record.queue_name = job.queue_name;
      record.arguments = job.arguments;
      record.active_job_id = job.active_job_id;
      record.priority = job.priority;
    }
    if (flags.before_enqueue) {
      try {
        python_call(instance.attr("before_enqueue"));
      } catch (py::error_already_set& error) {
        // AbortEnqueue from before_enqueue is a skip, not an error: nothing is stored and nothing
        // is raised.
        if (error.matches(abort_enqueue_class())) return context::SkippedBy{"before_enqueue"};
        hook_failed(caller, "before_enqueue hook error", error);
      }
    }
    py::object generator;
    if (flags.around_enqueue) {
      try {
        // Calling around_enqueue must return a generator; next() below runs its body up to the
        // first yield.
        generator = python_call(instance.attr("around_enqueue"));
      } catch (py::error_already_set& error) {
        hook_failed(caller, "around_enqueue hook error", error);
      }
      py::object next;
      try {
        next = builtin_next();
      } catch (py::error_already_set& error) {
        hook_failed(caller, "Failed to import builtins", error);
      }
      try {
        python_call(next, py::make_tuple(generator));
      } catch (py::error_already_set& error) {
        // StopIteration on the first next() means the generator ended without yielding, which
        // skips the enqueue.
        if (error.matches(PyExc_StopIteration)) return context::SkippedBy{"around_enqueue"};
        hook_failed(caller, "around_enqueue before-yield error", error);
      }
    }
    // Without an around hook `generator` is still null, and Session treats an empty generator
    // reference as absent.
    return std::make_unique<Session>(instance_ref, PyRef::borrow(generator.ptr()), flags.after_enqueue, caller);
  }
};

const PythonEnqueueHooks& python_enqueue_hooks() {
  static const auto* hooks = new PythonEnqueueHooks();  // lives as long as the process
  return *hooks;
}

using StoredRow = entities::tavrin_jobs::Model;

// The database work, with the interpreter lock released on this thread: the
// stored row, or why nothing was stored. The clock is read once, as the call
// enters the core: it is the time of every row the enqueue writes.
std::variant<StoredRow, TavrinError> store(const core::Tavrin& engine, const core::JobRecord& record) {
  // The error is returned instead of thrown so that `released` ends first and the caller handles
  // it with the interpreter lock held again.
  GilRelease released;
  try {
    return engine.perform_later(record, db::now_utc());
  } catch (const TavrinError& error) {
    return error;
  }
}

}  // namespace

void install_enqueue_hooks() {
  // The no-op deleter matches python_enqueue_hooks, whose object is never freed.
  context::install_enqueue_hooks(std::shared_ptr<const context::EnqueueHooks>(&python_enqueue_hooks(), [](auto*) {}));
}

py::object enqueue_with_hooks(const core::Tavrin& engine, HookedEnqueue job) {
  core::JobRecord& record = job.record;
  const auto started = std::chrono::steady_clock::now();
  // HookCaller::Python: a failing hook raises its own Python exception straight out of this call.
  context::EnqueueHookPhase phase = python_enqueue_hooks().before_store(
      job.instance, job.hooks, {record.queue_name, record.arguments, record.active_job_id, record.priority},
      HookCaller::Python);
  if (const auto* skipped = std::get_if<context::SkippedBy>(&phase)) {
    if (skipped->hook == "before_enqueue")
      TAVRIN_LOG_INFO("tavrin::types", "Job `{}' skipped due to before_enqueue hook", record.class_name);
    else
      TAVRIN_LOG_INFO("tavrin::types", "Job `{}' skipped by around_enqueue hook", record.class_name);
    // A skipped job is returned without an id because no row was stored.
    return new_active_job(std::move(record));
  }
  const auto& session = std::get<std::unique_ptr<context::EnqueueHookSession>>(phase);
  const std::variant<StoredRow, TavrinError> outcome = store(engine, record);
  // For a Python caller failed() raises, so the code below normally runs only after a successful
  // store.
  if (const auto* failure = std::get_if<TavrinError>(&outcome)) session->failed(*failure);
  const StoredRow& row = std::get<StoredRow>(outcome);
  record.id = row.id;
  TAVRIN_LOG_DEBUG("tavrin::types", "Job queued in {}: {}", elapsed_text(started), record.debug_text());
  // Ids go to the session after record.id is set; the session copies them onto the instance's own
  // record.
  session->enqueued(row.id, record.active_job_id);
  return new_active_job(std::move(record));
}

}  // namespace tavrin::types
