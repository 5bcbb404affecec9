/*
 * Gives the recurring scheduler a Python implementation of its run hooks. PythonRunHooks answers
 * two questions: which concurrency constraint a job class reports for given JSON arguments, and
 * what happens before a run is stored. In before_store it creates an instance, seeds its job
 * record, calls before_enqueue, then advances around_enqueue to its yield, and returns a Session
 * that receives the outcome through failed, enqueued or not_enqueued. A Python failure before the
 * store aborts the run with a DbError, while one after it is only logged. Each step takes the
 * interpreter lock itself.
 */
#include "types/job/recurring_hooks.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include "db/error.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "recurring/run_hooks.hpp"
#include "types/job/abort_enqueue.hpp"
#include "types/job/active_job.hpp"
#include "types/job/concurrency_constraint.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_values.hpp"
#include "utils/py_ref.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// The run fails with "{what}: {exception}" before anything is stored.
[[noreturn]] void fail_with(const char* what, const py::error_already_set& error) {
  // The text is the label, a colon and the exception's display text, so the label "Failed to
  // create instance" leads the message that the run fails with.
  throw db::DbError::custom(fmt::format("{}: {}", what, exception_display(error)));
}

// A result of 1 counts as true, so an error result of -1 is treated like false.
bool is_active_job(py::handle instance) { return PyObject_IsInstance(instance.ptr(), active_job_class().ptr()) == 1; }

// Logs a Python failure of the hooks that run after the store; it changes nothing.
void log_after_failure(const char* event, py::error_already_set& error) {
  // Restoring makes the exception the current Python error again, which is where
  // take_python_error_debug reads it from.
  error.restore();
  TAVRIN_LOG_ERROR("tavrin::scheduler", "{}: {}", event, take_python_error_debug());
}

// Carries the instance and the suspended around_enqueue generator from before_store to the store's
// outcome. The generator is empty when that hook is off.
class Session final : public recurring::RunHookSession {
 public:
  Session(PyRef instance, PyRef generator, bool after_enqueue)
      : instance_(std::move(instance)), generator_(std::move(generator)), after_enqueue_(after_enqueue) {}

  void failed(const std::string& error_text) override {
    // With no generator there is nothing waiting at a yield to hear about the failure.
    if (!generator_) return;
    InterpreterLock gil;
    try {
      // The error text is raised inside the generator at its yield as a RuntimeError, so a try
      // around the yield can see why the run failed.
      const py::object error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(error_text);
      handle(generator_).attr("throw")(py::handle(PyExc_RuntimeError), error);
    } catch (py::error_already_set&) {
      // The run failed whatever the generator makes of it.
    }
  }

  void enqueued(std::int64_t job_id, const std::optional<std::string>& active_job_id) override {
    // When neither hook needs the instance, this returns before taking the interpreter lock.
    if (!generator_ && !after_enqueue_) return;
    InterpreterLock gil;
    const py::handle instance = handle(instance_);
    // The stored id, and the active job id (empty when the store gave none), reach the record
    // before any Python code resumes, so code after the yield and after_enqueue both see them.
    if (is_active_job(instance)) {
      core::JobRecord& record = job_record_of(instance);
      record.id = job_id;
      record.active_job_id = active_job_id.value_or("");
    }
    // The generator resumes before after_enqueue runs.
    if (generator_) resume_after_yield();
    if (after_enqueue_) {
      try {
        instance.attr("after_enqueue")();
      } catch (py::error_already_set& error) {
        log_after_failure("after_enqueue hook error", error);
      }
    }
  }

  void not_enqueued() override {
    if (!generator_) return;
    InterpreterLock gil;
    try {
      // close raises GeneratorExit at the yield, so the code after it does not run as it would on
      // success.
      handle(generator_).attr("close")();
    } catch (py::error_already_set&) {
      // Nothing was enqueued; what the generator does on closing changes nothing.
    }
  }

 private:
  static py::handle handle(const PyRef& ref) { return py::handle(ref.get()); }

  // Advances the generator once past its yield. Running to the end is the expected StopIteration,
  // which is ignored. Any other error is logged but not thrown, because the job is already stored.
  void resume_after_yield() {
    py::object next;
    try {
      next = py::module_::import("builtins").attr("next");
    } catch (py::error_already_set&) {
      return;  // the generator is released without being resumed
    }
    try {
      next(handle(generator_));
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_StopIteration)) log_after_failure("around_enqueue after-yield error", error);
    }
  }

  PyRef instance_;
  PyRef generator_;
  bool after_enqueue_;
};

class PythonRunHooks final : public recurring::RunHooks {
 public:
  // Each JSON argument becomes one positional value, and no keyword arguments (None) are passed. A
  // Python error surfaces as TavrinError::python.
  std::optional<context::ConcurrencyConstraint> concurrency_constraint(const context::Runnable& runnable,
                                                                       const nlohmann::json& args) const override {
    InterpreterLock gil;
    try {
      py::tuple positional(args.size());
      for (std::size_t i = 0; i < args.size(); ++i) positional[i] = json_value_to_python(args[i]);
      return get_concurrency_constraint(runnable, positional, py::none());
    } catch (py::error_already_set& error) {
      throw TavrinError::python(exception_display(error));
    }
  }

  recurring::HookPhase before_store(const context::Runnable& runnable, const context::HookFlags& flags,
                                    const recurring::HookedRun& run) const override {
    InterpreterLock gil;
    py::object instance;
    try {
      // The job class is called with no arguments.
      instance = py::reinterpret_borrow<py::object>(runnable.python_class.get())();
    } catch (py::error_already_set& error) {
      fail_with("Failed to create instance", error);
    }
    // Only an ActiveJob instance has a record to seed with the run's queue, arguments, id and
    // priority.
    if (is_active_job(instance)) {
      core::JobRecord& record = job_record_of(instance);
      record.queue_name = run.queue_name;
      record.arguments = run.arguments;
      record.active_job_id = run.active_job_id;
      record.priority = run.priority;
    }
    if (flags.before_enqueue) {
      try {
        instance.attr("before_enqueue")();
      } catch (py::error_already_set& error) {
        // AbortEnqueue skips the run and names the hook. Any other exception fails it.
        if (error.matches(abort_enqueue_class())) return recurring::SkippedBy{"before_enqueue"};
        fail_with("before_enqueue hook error", error);
      }
    }
    py::object generator;
    if (flags.around_enqueue) {
      try {
        // around_enqueue must return a generator. The next call below runs it up to its first
        // yield.
        generator = instance.attr("around_enqueue")();
      } catch (py::error_already_set& error) {
        fail_with("around_enqueue hook error", error);
      }
      py::object next;
      try {
        next = py::module_::import("builtins").attr("next");
      } catch (py::error_already_set& error) {
        fail_with("Failed to import builtins", error);
      }
      try {
        next(generator);
      } catch (py::error_already_set& error) {
        // A generator that ends without yielding skips the run rather than failing it.
        if (error.matches(PyExc_StopIteration)) return recurring::SkippedBy{"around_enqueue"};
        fail_with("around_enqueue before-yield error", error);
      }
    }
    // With around_enqueue off, generator is still a default py::object with a null pointer, which
    // leaves the session's generator_ empty.
    return std::make_unique<Session>(PyRef::borrow(instance.ptr()), PyRef::borrow(generator.ptr()),
                                     flags.after_enqueue);
  }
};

}  // namespace

// One shared PythonRunHooks object serves every recurring run after this call.
void install_recurring_hooks() { recurring::install_run_hooks(std::make_shared<PythonRunHooks>()); }

}  // namespace tavrin::types
