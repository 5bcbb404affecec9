#include "types/execution/execution_class.hpp"

#include <unistd.h>

#include <pybind11/chrono.h>

#include <fmt/format.h>

#include "client/client.hpp"
#include "core/job_document.hpp"
#include "db/transaction.hpp"
#include "logging/log.hpp"
#include "logging/text_colour.hpp"
#include "types/execution/bind_once.hpp"
#include "types/execution/classify.hpp"
#include "types/execution/continuable.hpp"
#include "types/execution/failure_record.hpp"
#include "types/execution/invoke.hpp"
#include "types/execution/rate_limit_key.hpp"
#include "types/execution/runnable_class.hpp"
#include "types/job/policies.hpp"
#include "types/records/row_classes.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"
#include "transitions/emergency_cleanup.hpp"
#include "transitions/outcome_transaction.hpp"
#include "utils/datetime_text.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

constexpr const char* kTarget = "tavrin::worker";
constexpr const char* kNoRuntime = "Async runtime handle not initialized";

struct ExecutionObject {
  enum class Stage { Ready, Running, Done };

  std::shared_ptr<worker::Execution> execution;
  Stage stage = Stage::Ready;

  ExecutionObject(std::shared_ptr<worker::Execution> handed) : execution(std::move(handed)) {}
  ExecutionObject(ExecutionObject&&) = default;
  // A job dropped unrun goes back to ready; the interpreter lock is let go
  // while that waits on the database.
  ~ExecutionObject() {
    if (!execution || execution.use_count() != 1 || stage != Stage::Ready || !Py_IsInitialized()) return;
    GilRelease released;
    execution->give_back_if_unrun();
  }

  // perform and post store the one outcome; retry may run beside neither.
  void start(bool stores_outcome) {
    if (stage == Stage::Running) types::raise_python_error(PyExc_RuntimeError, "Execution is already running");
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
  if (ctx.parent_pid.load(std::memory_order_relaxed) != 0) {
    pid = std::to_string(::getpid());
  } else {
    tid = execution.tid();
  }
  return TAVRIN_SPAN(Info, kTarget, "runner",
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
    throw;
  } catch (py::error_already_set& error) {
    TAVRIN_LOG_ERROR(kTarget, "Job `{}' could not be run to its end: {}", job.class_name, exception_display(error));
    return TavrinError::generic(failure_record(error.value()));
  } catch (const std::exception& error) {
    const py::object exception = python_exception(error);
    TAVRIN_LOG_ERROR(kTarget, "Job `{}' could not be run to its end: {}", job.class_name, error.what());
    return TavrinError::generic(failure_record(exception));
  }
}

void perform(ExecutionObject& self) {
  self.start(true);
  worker::Execution& execution = *self.execution;
  const std::shared_ptr<context::AppContext>& ctx = execution.context();
  if (!ctx->runtime_handle) types::raise_python_error(PyExc_RuntimeError, kNoRuntime);
  Running running(self);
  // The shutdown drain may have given an unrun claim back to ready meanwhile.
  if (!ctx->claim_ledger->begin_run(execution.claimed().id))
    types::raise_python_error(PyExc_RuntimeError, "Execution was given back to ready before perform()");
  context::InFlightGuard in_flight(ctx->claim_ledger, execution.claimed().id);
  execution.begin_run();
  const logging::Span span = runner_span(execution);
  const auto entered = span.enter();
  const context::Runnable& runnable = *execution.runnable();
  TAVRIN_LOG_EVENT(Info, kTarget,
                   ("event", "job.started", "id", execution.job().id, "class_name", runnable.class_name, "priority",
                    execution.job().priority != 0 ? std::optional<std::int32_t>(execution.job().priority)
                                                  : std::nullopt,
                    "delay_ms", execution.start_delay_ms()),
                   "Job `{}' started", runnable.class_name);
  // The job's own code runs here, on the calling thread, with the interpreter lock.
  entities::tavrin_jobs::Model job = execution.job();
  const pid_t performer = ::getpid();
  const std::optional<TavrinError> failure = run_job(execution, job);
  // A child forked by the job that came back here must leave the claim, the
  // pool and the runtime to the parent, which stores the outcome itself.
  if (::getpid() != performer) types::raise_python_error(PyExc_RuntimeError, client::kInheritedText);
  execution.job().arguments = job.arguments;
  std::optional<TavrinError> result;
  {
    GilRelease released;
    result = execution.after_executed(failure);
  }
  running.finished();
  if (result) types::raise_python_error(PyExc_RuntimeError, result->message());
}

// Any exception, also one that derives only from BaseException, is a failure.
std::optional<TavrinError> posted_outcome(py::handle exc, const std::string& traceback) {
  if (PyObject_IsInstance(exc.ptr(), PyExc_BaseException) != 1) {
    PyErr_Clear();
    return std::nullopt;
  }
  const std::string error_type = text_or(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))), "Unknown");
  const std::string message = text_or(PyObject_Str(exc.ptr()), "");
  TAVRIN_LOG_ERROR(kTarget, "error: {}", types::repr_text(exc.ptr()));
  TAVRIN_LOG_ERROR(kTarget, "error_type: {}", error_type);
  TAVRIN_LOG_ERROR(kTarget, "error_description: {}", message);
  return TavrinError::generic(failure_record(error_type, message, traceback));
}

void post(ExecutionObject& self, py::handle exc, const std::string& traceback) {
  self.start(true);
  worker::Execution& execution = *self.execution;
  std::optional<TavrinError> failure = posted_outcome(exc, traceback);
  if (!execution.context()->runtime_handle) {
    TAVRIN_LOG_ERROR(kTarget, "{}; cannot post the job result", kNoRuntime);
    return;
  }
  Running running(self);
  execution.context()->claim_ledger->begin_run(execution.claimed().id);  // the caller ran it
  GilRelease released;
  const std::optional<TavrinError> result = execution.after_executed(failure);
  running.finished();
  TAVRIN_LOG_DEBUG(kTarget, "Job result post: {}",
                   result ? fmt::format("Err({})", result->debug_string())
                          : fmt::format("Ok({})", execution.job().debug_text()));
}

void schedule_follow_up(const worker::Execution& execution, const transitions::RetryInfo& retry, const std::string& key,
                        std::int64_t attempt) {
  std::string due = utils::format_document_datetime(retry.scheduled_at);
  TAVRIN_LOG_WARN(kTarget, "Attempt {} scheduled due to `{}' on {}",
                  logging::paint(fmt::format("#{}", attempt), logging::AnsiColour::BrightMagenta), key, due);
  const context::AppContext& ctx = *execution.context();
  try {
    db::PooledConnection conn = ctx.acquire();
    db::Transaction tx(*conn);
    transitions::schedule_retry_job(ctx, *conn, execution.job(), retry, db::now_utc());
    tx.commit();
  } catch (const std::exception& error) {
    TAVRIN_LOG_ERROR(kTarget, "Job failed to schedule: Some({})", error.what());
  }
}

void retry(ExecutionObject& self, const context::RetryStrategy& strategy, py::handle) {
  self.start(false);
  const worker::Execution& execution = *self.execution;
  const entities::tavrin_jobs::Model& job = execution.job();
  const db::Timestamp due = with_error_mapping({}, [&] { return retry_due_time(strategy.wait); });
  const std::string key = strategy_exception_key(strategy.exceptions.get());
  const transitions::RetryInfo follow_up{due, core::increment_executions(job.arguments, key)};
  const logging::Span span = runner_span(execution);
  const auto entered = span.enter();
  const std::int64_t done = core::get_exception_executions(job.arguments, key);
  if (done + 1 >= strategy.attempts) {
    TAVRIN_LOG_ERROR(kTarget, "Job `{}' failed after {} attempts for {}", job.class_name, done + 1, key);
    return;
  }
  if (!execution.context()->runtime_handle) {
    TAVRIN_LOG_ERROR(kTarget, "Job failed to schedule: Some(Custom Error: Runtime handle unavailable)");
    return;
  }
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

constexpr const char* kResolveDoc =
    "Test-only hook for `after_executed`'s emergency-cleanup verification tail.\n"
    "Drives `resolve_emergency_cleanup_ledger` directly so a regression test\n"
    "can pin all three decision arms (row present → CleanupPending, row gone →\n"
    "remove, verification error → remove), including the `Err` arm that is\n"
    "otherwise unreachable from Python without the full triple-failure path.";

}  // namespace

void register_execution_classes(py::module_& m) {
  install_rate_limit_buckets();
  register_runnable_class(m);
  if (bind_existing_class<ExecutionObject>(m, "Execution")) {
    register_continuation_classes(m);
    return;
  }
  py::class_<ExecutionObject> execution(m, "Execution", py::is_final());
  py::class_<MetricObject>(execution, "Metric", py::is_final())
      .def_property_readonly("duration", [](const MetricObject& self) { return self.metric.duration; })
      .def_property_readonly("delay", [](const MetricObject& self) { return self.metric.delay; })
      .def("__repr__", [](const MetricObject& self) { return self.metric.repr(); });
  execution.def_property_readonly("id", [](const ExecutionObject& self) { return self.execution->job().id; })
      .def_property_readonly("jid",
                             [](const ExecutionObject& self) {
                               return self.execution->job().active_job_id.value_or("");
                             })
      .def_property_readonly("job", [](const ExecutionObject& self) { return new_tavrin_job(self.execution->job()); })
      .def_property(
          "tid", [](const ExecutionObject& self) { return self.execution->tid(); },
          [](ExecutionObject& self, py::handle tid) { self.execution->set_tid(types::str_text(tid)); })
      .def_property_readonly("queue", [](const ExecutionObject& self) { return self.execution->job().queue_name; })
      .def_property_readonly("class_name",
                             [](const ExecutionObject& self) { return self.execution->job().class_name; })
      .def_property_readonly("module_path",
                             [](const ExecutionObject& self) { return self.execution->runnable()->module_path; })
      .def_property_readonly("runnable",
                             [](const ExecutionObject& self) { return new_runnable(self.execution->runnable()); })
      .def_property_readonly("metric",
                             [](const ExecutionObject& self) -> py::object {
                               const std::optional<worker::Metric> metric = self.execution->metric();
                               return metric ? py::cast(MetricObject{*metric}) : py::none();
                             })
      .def("perform", &perform)
      .def("post", &post, py::arg("exc"), py::arg("traceback"))
      .def("retry", &retry, py::arg("strategy"), py::arg("_exc"))
      .def("_resolve_emergency_cleanup_ledger", &resolve_emergency_cleanup_ledger, kResolveDoc);
  register_continuation_classes(m);
}

py::object wrap_execution(std::shared_ptr<worker::Execution> execution) {
  return py::cast(ExecutionObject{std::move(execution)});
}

}  // namespace tavrin::types
