/*
 * Exposes a claimed job to Python as tavrin.Execution, with a read-only Metric class, by wrapping
 * a shared worker::Execution in a native object that tracks a Ready, Running or Done stage.
 * perform runs the job's Python code on the calling thread and then stores the outcome with the
 * interpreter lock released; post stores an outcome the caller reports from its own run; retry
 * schedules a follow-up under a retry strategy. The stage, checked by start() and set by the
 * scoped Running marker, refuses overlapping calls and a second stored outcome. An object
 * destroyed while still Ready and sole owner of its execution gives the job back to ready.
 */
#include "types/execution/execution_class.hpp"

#include <unistd.h>

#include <pybind11/chrono.h>

#include <fmt/format.h>

#include "client/client.hpp"
#include "core/job_document.hpp"
#include "db/transaction.hpp"
#include "logging/log.hpp"
#include "logging/text_colour.hpp"
#include "types/execution/classify.hpp"
#include "types/execution/continuable.hpp"
#include "types/execution/failure_record.hpp"
#include "types/execution/invoke.hpp"
#include "types/execution/rate_limit_key.hpp"
#include "types/execution/runnable_class.hpp"
#include "types/job/policies.hpp"
#include "types/records/row_classes.hpp"
#include "types/support/arguments.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/native_object.hpp"
#include "types/support/python_call.hpp"
#include "types/support/python_class_support.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"
#include "transitions/emergency_cleanup.hpp"
#include "transitions/outcome_transaction.hpp"
#include "utils/datetime_text.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

constexpr const char* kExecutionClassTarget = "tavrin::worker";
constexpr const char* kNoRuntime = "Async runtime handle not initialized";

// The native payload of each Execution object; stage moves from Ready to Running for the length of
// a call, and to Done once perform or post has stored the outcome.
struct ExecutionObject {
  enum class Stage { Ready, Running, Done };

  std::shared_ptr<worker::Execution> execution;
  Stage stage = Stage::Ready;

  ExecutionObject(std::shared_ptr<worker::Execution> handed) : execution(std::move(handed)) {}
  ExecutionObject(ExecutionObject&&) = default;
  // A job dropped unrun goes back to ready; the interpreter lock is let go
  // while that waits on the database.
  ~ExecutionObject() {
    // Only the last owner gives the job back, only while the stage is Ready, and not once the
    // interpreter has been finalized.
    if (!execution || execution.use_count() != 1 || stage != Stage::Ready || !Py_IsInitialized()) return;
    GilRelease released;
    execution->give_back_if_unrun();
  }

  // perform and post store the one outcome; retry may run beside neither.
  void start(bool stores_outcome) {
    if (stage == Stage::Running) types::raise_python_error(PyExc_RuntimeError, "Execution is already running");
    // retry passes false, so it is still allowed after the outcome is stored, while a second
    // perform or post is refused.
    if (stores_outcome && stage == Stage::Done) {
      types::raise_python_error(PyExc_RuntimeError, "Execution outcome has already been stored");
    }
  }
};

struct MetricObject {
  worker::Metric metric;
};

// Marks the object running for the scope; `done` decides what it becomes after.
class Running {
 public:
  // If the scope ends without finished(), as when a call raises, the stage goes back to what it
  // was, so an object that was Ready stays Ready and can be performed again or give its job back.
  explicit Running(ExecutionObject& self) : self_(self), previous_(self.stage) {
    self_.stage = ExecutionObject::Stage::Running;
  }
  ~Running() { self_.stage = finished_ ? ExecutionObject::Stage::Done : previous_; }
  void finished() { finished_ = true; }

 private:
  ExecutionObject& self_;
  ExecutionObject::Stage previous_;
  bool finished_ = false;
};

logging::Span runner_span(const worker::Execution& execution) {
  const context::AppContext& ctx = *execution.context();
  std::optional<std::string> tid;
  std::optional<std::string> pid;
  // A nonzero parent pid in the context puts this process's pid on the span; otherwise the
  // execution's thread id is used.
  if (ctx.parent_pid.load(std::memory_order_relaxed) != 0) {
    pid = std::to_string(::getpid());
  } else {
    tid = execution.tid();
  }
  return TAVRIN_SPAN(Info, kExecutionClassTarget, "runner",
                     ("queue", execution.job().queue_name, "jid", execution.job().active_job_id.value_or(""), "tid",
                      tid, "pid", pid));
}

// The job's run; whatever escapes it (a retry whose due time cannot be
// written, a failing policy) is its failure, so no claim stays without an outcome.
TAVRIN_CATCHES_FORCED_UNWIND std::optional<TavrinError> run_job(worker::Execution& execution,
                                                                entities::tavrin_jobs::Model& job) {
  try {
    return invoke_job(*execution.runnable(), execution.outputs, job, execution.context()->shutdown_token);
  } catch (abi::__forced_unwind&) {
    // Forced unwinding for thread cancellation must keep going, so it is rethrown rather than
    // turned into a failure.
    throw;
  } catch (py::error_already_set& error) {
    TAVRIN_LOG_ERROR(kExecutionClassTarget, "Job `{}' could not be run to its end: {}", job.class_name, exception_display(error));
    return TavrinError::generic(failure_record(error.value()));
  } catch (const std::exception& error) {
    // A C++ exception is mapped to a Python exception object so the failure record still has a
    // class name and message.
    const py::object exception = python_exception(error);
    TAVRIN_LOG_ERROR(kExecutionClassTarget, "Job `{}' could not be run to its end: {}", job.class_name, error.what());
    return TavrinError::generic(failure_record(exception));
  }
}

void perform(ExecutionObject& self) {
  self.start(true);
  worker::Execution& execution = *self.execution;
  const std::shared_ptr<context::AppContext>& ctx = execution.context();
  // Checked before Running is set, so this refusal leaves the stage unchanged.
  if (!ctx->runtime_handle) types::raise_python_error(PyExc_RuntimeError, kNoRuntime);
  Running running(self);
  // The shutdown drain may have given an unrun claim back to ready meanwhile.
  if (!ctx->claim_ledger->begin_run(execution.claimed().id))
    types::raise_python_error(PyExc_RuntimeError, "Execution was given back to ready before perform()");
  // Held for the rest of perform, so it spans both the job's run and the storing of its outcome.
  context::InFlightGuard in_flight(ctx->claim_ledger, execution.claimed().id);
  execution.begin_run();
  const logging::Span span = runner_span(execution);
  const auto entered = span.enter();
  const context::Runnable& runnable = *execution.runnable();
  TAVRIN_LOG_EVENT(Info, kExecutionClassTarget,
                   ("event", "job.started", "id", execution.job().id, "class_name", runnable.class_name, "priority",
                    execution.job().priority != 0 ? std::optional<std::int32_t>(execution.job().priority)
                                                  : std::nullopt,
                    "delay_ms", execution.start_delay_ms()),
                   "Job `{}' started", runnable.class_name);
  // The job's own code runs here, on the calling thread, with the interpreter lock.
  entities::tavrin_jobs::Model job = execution.job();
  const pid_t performer = ::getpid();
  ExitRequestWatch exit_request;
  const std::optional<TavrinError> failure = run_job(execution, job);
  // A child forked by the job that came back here must leave the claim, the
  // pool and the runtime to the parent, which stores the outcome itself.
  if (::getpid() != performer) types::raise_python_error(PyExc_RuntimeError, client::kInheritedText);
  // Only the arguments of the copy run_job worked on are carried back into the execution's job, so
  // after_executed sees them when storing the outcome.
  execution.job().arguments = job.arguments;
  std::optional<TavrinError> result;
  {
    // The lock is let go while the outcome is stored, so other Python threads can run during the
    // database work.
    GilRelease released;
    result = execution.after_executed(failure);
  }
  // Reached only when after_executed returned; if it throws, Running restores the earlier stage.
  running.finished();
  // Ctrl-C or sys.exit() in a signal handler ends the program once the outcome is stored.
  exit_request.raise_on_main_thread();
  // The stage is already Done here, so an error from storing the outcome is raised without opening
  // the way to a second perform or post.
  if (result) types::raise_python_error(PyExc_RuntimeError, result->message());
}

// Any exception, also one that derives only from BaseException, is a failure.
std::optional<TavrinError> posted_outcome(py::handle exc, const std::string& traceback) {
  // Anything that is not an exception instance, such as None, counts as success; an error from a
  // failing isinstance check is cleared and also counts as success.
  if (PyObject_IsInstance(exc.ptr(), PyExc_BaseException) != 1) {
    PyErr_Clear();
    return std::nullopt;
  }
  // The type's str() is its printed form, not its __name__: ValueError('bad') gives error_type
  // "<class 'ValueError'>" and message "bad".
  const std::string error_type = text_or(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))), "Unknown");
  const std::string message = text_or(PyObject_Str(exc.ptr()), "");
  TAVRIN_LOG_ERROR(kExecutionClassTarget, "error: {}", types::repr_text(exc.ptr()));
  TAVRIN_LOG_ERROR(kExecutionClassTarget, "error_type: {}", error_type);
  TAVRIN_LOG_ERROR(kExecutionClassTarget, "error_description: {}", message);
  return TavrinError::generic(failure_record(error_type, message, traceback));
}

void post(ExecutionObject& self, py::handle exc, const std::string& traceback) {
  self.start(true);
  worker::Execution& execution = *self.execution;
  // The outcome is classified before the runtime check, so its error lines are logged even when it
  // cannot be stored.
  std::optional<TavrinError> failure = posted_outcome(exc, traceback);
  // Without a runtime the outcome is dropped with only a log line: post returns normally and the
  // stage stays as it was.
  if (!execution.context()->runtime_handle) {
    TAVRIN_LOG_ERROR(kExecutionClassTarget, "{}; cannot post the job result", kNoRuntime);
    return;
  }
  Running running(self);
  execution.context()->claim_ledger->begin_run(execution.claimed().id);  // the caller ran it
  // The lock stays released to the end of post, covering both the storing and the debug log.
  GilRelease released;
  const std::optional<TavrinError> result = execution.after_executed(failure);
  running.finished();
  TAVRIN_LOG_DEBUG(kExecutionClassTarget, "Job result post: {}",
                   result ? fmt::format("Err({})", result->debug_string())
                          : fmt::format("Ok({})", execution.job().debug_text()));
}

void schedule_follow_up(const worker::Execution& execution, const transitions::RetryInfo& retry, const std::string& key,
                        std::int64_t attempt) {
  std::string due = utils::format_document_datetime(retry.scheduled_at);
  TAVRIN_LOG_WARN(kExecutionClassTarget, "Attempt {} scheduled due to `{}' on {}",
                  logging::paint(fmt::format("#{}", attempt), logging::AnsiColour::BrightMagenta), key, due);
  const context::AppContext& ctx = *execution.context();
  try {
    // A failure to get a connection or to schedule is logged, not raised, so retry returns
    // normally even when no follow-up was written.
    db::PooledConnection conn = ctx.acquire();
    db::run_transaction(*conn, [&](db::Connection& c) {
      transitions::schedule_retry_job(ctx, c, execution.job(), retry, db::now_utc());
    });
  } catch (const std::exception& error) {
    TAVRIN_LOG_ERROR(kExecutionClassTarget, "Job failed to schedule: Some({})", error.what());
  }
}

void retry(ExecutionObject& self, const context::RetryStrategy& strategy, py::handle) {
  self.start(false);
  const worker::Execution& execution = *self.execution;
  const entities::tavrin_jobs::Model& job = execution.job();
  // The due time is worked out first, so an error computing it is raised even when the attempts
  // are already used up.
  const db::Timestamp due = with_error_mapping({}, [&] { return retry_due_time(strategy.wait); });
  const std::string key = strategy_exception_key(strategy.exceptions.get());
  // The follow-up carries the arguments with this exception key's count raised by one, while done
  // below reads the unchanged count from the same arguments.
  const transitions::RetryInfo follow_up{due, core::increment_executions(job.arguments, key)};
  const logging::Span span = runner_span(execution);
  const auto entered = span.enter();
  const std::int64_t done = core::get_exception_executions(job.arguments, key);
  // With attempts 3, a stored count of 1 schedules attempt #2, while a count of 2 gives 3 >= 3, so
  // the job is logged as failed after 3 attempts and nothing is scheduled.
  if (done + 1 >= strategy.attempts) {
    TAVRIN_LOG_ERROR(kExecutionClassTarget, "Job `{}' failed after {} attempts for {}", job.class_name, done + 1, key);
    return;
  }
  if (!execution.context()->runtime_handle) {
    TAVRIN_LOG_ERROR(kExecutionClassTarget, "Job failed to schedule: Some(Custom Error: Runtime handle unavailable)");
    return;
  }
  // finished() is never called, so once scheduling ends the stage returns to what it was; a retry
  // never marks the outcome stored.
  Running running(self);
  GilRelease released;
  schedule_follow_up(execution, follow_up, key, done + 1);
}

void resolve_emergency_cleanup_ledger(const ExecutionObject& self) {
  const worker::Execution& execution = *self.execution;
  const context::AppContext& ctx = *execution.context();
  if (!ctx.runtime_handle) types::raise_python_error(PyExc_RuntimeError, kNoRuntime);
  std::optional<std::string> failure;
  {
    // Only TavrinError is caught while the lock is released; its message is kept and raised as a
    // Python error once the lock is held again, since setting a Python error needs the lock.
    GilRelease released;
    try {
      db::PooledConnection conn = ctx.acquire();
      transitions::resolve_emergency_cleanup_ledger(ctx, *conn, execution.claimed().id, execution.claimed().job_id);
    } catch (const TavrinError& error) {
      failure = error.message();
    }
  }
  if (failure) types::raise_python_error(PyExc_RuntimeError, fmt::format("Failed to get DB: {}", *failure));
}

// The first line, with $self and the -- separator, is the form CPython reads as the method's text
// signature.
constexpr const char* kResolveDoc =
    "_resolve_emergency_cleanup_ledger($self)\n--\n\n"
    "Test-only hook for `after_executed`'s emergency-cleanup verification tail.\n"
    "Drives `resolve_emergency_cleanup_ledger` directly so a regression test\n"
    "can pin all three decision arms (row present → CleanupPending, row gone →\n"
    "remove, verification error → CleanupPending), including the `Err` arm that is\n"
    "otherwise unreachable from Python without the full triple-failure path.";

// ---- the Python classes

PyObject* metric_duration(PyObject* self, void*) {
  return guarded([&] { return py::cast(native_value<MetricObject>(self).metric.duration).release().ptr(); });
}

PyObject* metric_delay(PyObject* self, void*) {
  return guarded([&] { return py::cast(native_value<MetricObject>(self).metric.delay).release().ptr(); });
}

PyObject* metric_repr(PyObject* self) {
  return guarded([&] { return py::str(native_value<MetricObject>(self).metric.repr()).release().ptr(); });
}

PyGetSetDef metric_properties[] = {
    {"duration", metric_duration, nullptr, nullptr, nullptr},
    {"delay", metric_delay, nullptr, nullptr, nullptr},
    {},
};

PyObject* make_metric_class() {
  return make_native_class<MetricObject>(
      {.name = "tavrin.Metric", .properties = metric_properties, .repr = metric_repr});
}

LazyClass metric_class(make_metric_class);

ExecutionObject& execution_of(PyObject* self) { return native_value<ExecutionObject>(self); }
const worker::Execution& job_execution(PyObject* self) { return *execution_of(self).execution; }

// A read-only property computed from the execution.
template <auto Read>
PyObject* execution_property(PyObject* self, void*) {
  // A Read that returns py::object hands that object over as is; any other return type goes
  // through pybind11's cast, so job_id_of yields a Python int.
  return guarded([&] {
    auto value = Read(job_execution(self));
    if constexpr (std::is_same_v<decltype(value), py::object>)
      return value.release().ptr();
    else
      return py::cast(value).release().ptr();
  });
}

PyObject* execution_tid(PyObject* self, void*) {
  return guarded([&] { return py::str(job_execution(self).tid()).release().ptr(); });
}

int set_execution_tid(PyObject* self, PyObject* value, void*) {
  // A null value means the attribute is being deleted, which is refused; setters return 0 on
  // success and -1 with an error set.
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  PyObject* done = guarded([&] {
    execution_of(self).execution->set_tid(str_text(value));
    Py_RETURN_NONE;
  });
  // On success the lambda returned a new reference to None, which is dropped; null leaves the
  // raised error in place.
  if (!done) return -1;
  Py_DECREF(done);
  return 0;
}

PyObject* execution_metric(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const std::optional<worker::Metric> metric = job_execution(self).metric();
    // No metric yet gives None; otherwise a new Metric object wraps a copy of it.
    if (!metric) Py_RETURN_NONE;
    auto* cls = reinterpret_cast<PyTypeObject*>(metric_class.get().ptr());
    return new_native(cls, MetricObject{*metric});
  });
}

PyObject* perform_method(PyObject* self, PyObject*) {
  return guarded([&] {
    perform(execution_of(self));
    Py_RETURN_NONE;
  });
}

PyObject* post_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [exc, traceback] = match_arguments<2>(args, kwargs, "post", {"exc", "traceback"}, 2);
    post(execution_of(self), exc, str_argument(traceback, "traceback"));
    Py_RETURN_NONE;
  });
}

PyObject* retry_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [strategy, exc] = match_arguments<2>(args, kwargs, "retry", {"strategy", "_exc"}, 2);
    retry(execution_of(self), from_python<context::RetryStrategy>(strategy), exc);
    Py_RETURN_NONE;
  });
}

PyObject* resolve_method(PyObject* self, PyObject*) {
  return guarded([&] {
    resolve_emergency_cleanup_ledger(execution_of(self));
    Py_RETURN_NONE;
  });
}

std::int64_t job_id_of(const worker::Execution& e) { return e.job().id; }
std::string jid_of(const worker::Execution& e) { return e.job().active_job_id.value_or(""); }
// Each read of job or runnable calls new_tavrin_job or new_runnable anew.
py::object job_of(const worker::Execution& e) { return new_tavrin_job(e.job()); }
std::string queue_of(const worker::Execution& e) { return e.job().queue_name; }
std::string class_name_of(const worker::Execution& e) { return e.job().class_name; }
std::string module_path_of(const worker::Execution& e) { return e.runnable()->module_path; }
py::object runnable_of(const worker::Execution& e) { return new_runnable(e.runnable()); }

PyGetSetDef execution_properties[] = {
    {"id", execution_property<job_id_of>, nullptr, nullptr, nullptr},
    {"jid", execution_property<jid_of>, nullptr, nullptr, nullptr},
    {"job", execution_property<job_of>, nullptr, nullptr, nullptr},
    {"tid", execution_tid, set_execution_tid, nullptr, nullptr},
    {"queue", execution_property<queue_of>, nullptr, nullptr, nullptr},
    {"class_name", execution_property<class_name_of>, nullptr, nullptr, nullptr},
    {"module_path", execution_property<module_path_of>, nullptr, nullptr, nullptr},
    {"runnable", execution_property<runnable_of>, nullptr, nullptr, nullptr},
    {"metric", execution_metric, nullptr, nullptr, nullptr},
    {},
};

PyMethodDef execution_methods[] = {
    {"perform", perform_method, METH_NOARGS, "perform($self)\n--\n\n"},
    {"post", with_keywords(post_method), METH_VARARGS | METH_KEYWORDS, "post($self, exc, traceback)\n--\n\n"},
    {"retry", with_keywords(retry_method), METH_VARARGS | METH_KEYWORDS, "retry($self, strategy, _exc)\n--\n\n"},
    {"_resolve_emergency_cleanup_ledger", resolve_method, METH_NOARGS, kResolveDoc},
    {},
};

PyObject* make_execution_class() {
  PyObject* cls = make_native_class<ExecutionObject>(
      {.name = "tavrin.Execution", .methods = execution_methods, .properties = execution_properties});
  // Metric is also reached as Execution.Metric; if that cannot be set, the class reference is
  // dropped and null is returned with the error set.
  if (cls && PyObject_SetAttrString(cls, "Metric", metric_class.get().ptr()) < 0) Py_CLEAR(cls);
  return cls;
}

LazyClass execution_class(make_execution_class);

}  // namespace

void register_execution_classes(py::module_& m) {
  install_rate_limit_buckets();
  register_runnable_class(m);
  m.add_object("Execution", execution_class.get());
  register_continuation_classes(m);
}

py::object wrap_execution(std::shared_ptr<worker::Execution> execution) {
  auto* cls = reinterpret_cast<PyTypeObject*>(execution_class.get().ptr());
  // new_native gives a new reference, which is stolen; the object's ExecutionObject then holds a
  // share of the execution, and its destructor gives the job back only when that share is the last
  // one.
  return py::reinterpret_steal<py::object>(new_native(cls, ExecutionObject{std::move(execution)}));
}

}  // namespace tavrin::types
