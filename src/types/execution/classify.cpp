/*
 * Decides what happens to a job after its Python code raised. handle_execution_error first treats
 * JobInterrupted as a request to re-enqueue from the continuation state. If the job has made step
 * progress and its class allows it, the job resumes from its checkpoint until max_resumptions is
 * reached. Otherwise classify_by_policies checks the class's retry_on, discard_on and rescue_from
 * lists, in that order. A retry or a resumption is recorded in the RunOutputs as retry_info, with
 * a due time and a new argument document. A failure nothing handles bumps the per-exception
 * execution count in the job's arguments, and Python errors raised while classifying come back as
 * TavrinError::python.
 */
#include "types/execution/classify.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "continuation/continuation_state.hpp"
#include "core/job_document.hpp"
#include "logging/log.hpp"
#include "types/execution/failure_record.hpp"
#include "types/job/continuation_exceptions.hpp"
#include "types/job/policy_classes.hpp"
#include "types/support/class_attributes.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

constexpr const char* kClassifyTarget = "tavrin::worker";
// This default is used when the class has no max_resumptions, has one that is not an int, or has
// one that does not fit 32 bits.
constexpr std::int32_t kDefaultMaxResumptions = 25;

// The class attribute, empty when it is missing; other lookup errors propagate.
std::optional<py::object> class_policy(py::handle cls, const char* name) {
  PyObject* value = PyObject_GetAttrString(cls.ptr(), name);
  if (value) return py::reinterpret_steal<py::object>(value);
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Only AttributeError counts as missing; any other error from the lookup, such as one raised by
  // a property, propagates.
  throw py::error_already_set();
}

std::int32_t max_resumptions(py::handle cls) {
  PyObject* value = PyObject_GetAttrString(cls.ptr(), "max_resumptions");
  if (!value) {
    // Unlike class_policy, any lookup error here is cleared and falls back to the default.
    PyErr_Clear();
    return kDefaultMaxResumptions;
  }
  const py::object owned = py::reinterpret_steal<py::object>(value);
  if (!PyLong_Check(value)) return kDefaultMaxResumptions;
  return types::int32_of(value).value_or(kDefaultMaxResumptions);
}

bool resume_errors_after_advancing(py::handle cls) {
  PyObject* value = PyObject_GetAttrString(cls.ptr(), "resume_errors_after_advancing");
  if (!value) {
    PyErr_Clear();
    return true;
  }
  const py::object owned = py::reinterpret_steal<py::object>(value);
  // Only the False singleton disables resuming; 0, None or an empty value still count as true.
  return value != Py_False;
}

// The strategies of a policy attribute: a sequence of the policy's class, never a str.
template <class Strategy>
std::optional<std::vector<Strategy>> strategies(py::handle cls, const char* name) {
  const std::optional<py::object> value = class_policy(cls, name);
  if (!value) return std::nullopt;
  // A str is itself a sequence, so it is refused explicitly instead of being split into
  // characters.
  if (PyUnicode_Check(value->ptr())) {
    types::raise_python_error(PyExc_TypeError, "Can't extract `str` to `Vec`");
  }
  if (!PySequence_Check(value->ptr())) {
    types::raise_python_error(PyExc_TypeError,
                              fmt::format("'{}' object cannot be converted to 'Sequence'", types::type_qualname(*value)));
  }
  std::vector<Strategy> out;
  const py::sequence items = py::reinterpret_borrow<py::sequence>(*value);
  // Items are converted in order, and that declared order decides which strategy is tried first.
  for (const py::handle item : items) out.push_back(types::from_python<Strategy>(item));
  return out;
}

bool is_exception_match(py::handle classes, py::handle exception) {
  std::vector<py::handle> entries;
  // A tuple is checked entry by entry; any other value is treated as a single entry.
  if (PyTuple_Check(classes.ptr())) {
    for (const py::handle entry : py::reinterpret_borrow<py::tuple>(classes)) entries.push_back(entry);
  } else {
    entries.push_back(classes);
  }
  bool matched = false;
  // The loop keeps going after a hit, so every unusable entry is still logged.
  for (const py::handle entry : entries) {
    if (PyType_Check(entry.ptr()) && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(entry.ptr()),
                                                      reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
      const int hit = PyObject_IsSubclass(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), entry.ptr());
      if (hit >= 0) {
        matched = matched || hit == 1;
        continue;
      }
      // A failed subclass check is cleared and falls through to the warning below, as an entry
      // that is not an exception class does.
      PyErr_Clear();
    }
    TAVRIN_LOG_WARN(kClassifyTarget,
                    "retry_on/discard_on/rescue_from exception entries must be exception classes; got an unsupported "
                    "entry (e.g. a lambda or non-exception type), which can never match and was ignored");
  }
  return matched;
}

std::string exception_class_name_of(py::handle exception) { return exception_class_name(exception, "unknown error"); }

void call_strategy_handler(py::handle job_class, py::handle handler, std::int64_t job_id, py::handle exception,
                           std::string_view label) {
  try {
    // The handler gets a fresh job instance carrying the id, plus the exception; an error it
    // raises is logged and swallowed.
    python_call(handler, py::make_tuple(build_job_instance(job_class, job_id), exception));
  } catch (py::error_already_set& error) {
    TAVRIN_LOG_WARN(kClassifyTarget, "Error in {} handler: {}", label, types::exception_display(error));
  }
}

std::optional<TavrinError> handle_job_failure(entities::tavrin_jobs::Model& job, py::handle exception) {
  // The key is the exception type's qualified name in brackets, so ValueError gives
  // "[ValueError]", the same shape strategy_exception_key builds for a single class.
  const std::string key = fmt::format(
      "[{}]", text_or(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), "__qualname__"),
                      "Unknown"));
  job.arguments = core::increment_executions(job.arguments, key);
  return TavrinError::generic(failure_record(exception));
}

}  // namespace

db::Timestamp retry_due_time(const Duration& wait) {
  // The wait in milliseconds must fit a signed 64-bit number, and the due
  // time must stay within the calendar the timestamps are written in.
  constexpr std::uint64_t kMaxSeconds = 9'223'372'036'854'775ULL;
  // This is 250,000 years of 366 days, counted in seconds.
  constexpr std::uint64_t kCalendarSeconds = 250'000ULL * 366 * 86'400;
  // The first two tests cap the wait at the largest millisecond count an int64 holds,
  // 9223372036854775 s plus 807 ms; one more millisecond is refused.
  if (wait.secs > kMaxSeconds || (wait.secs == kMaxSeconds && wait.nanos > 807'000'000) ||
      wait.secs > kCalendarSeconds) {
    throw TavrinError::validation("Invalid delay duration: Source duration value is out of range for the target type");
  }
  // Nanoseconds below a microsecond are dropped, so a wait of 2 s and 1,500 ns adds 2 s and 1 µs.
  return db::now_utc() + std::chrono::seconds(wait.secs) + std::chrono::microseconds(wait.nanos / 1000);
}

namespace {

// The document a follow-up job stores: the job's own document with the steps'
// progress as this execution left it.
std::string follow_up_document(const entities::tavrin_jobs::Model& job, const transitions::RunOutputs& outputs) {
  // With no continuation info, the job's stored arguments are reused as they are, or an empty
  // string when it has none.
  if (!outputs.continuation_info) return job.arguments.value_or("");
  const transitions::ContinuationInfo& info = *outputs.continuation_info;
  return continuation::serialize_continuation_to_arguments(info.original_args, info.state, info.resumptions).dump();
}

std::optional<TavrinError> handle_job_interrupted(transitions::RunOutputs& outputs) {
  // The info is taken out of outputs, so if this returns early outputs holds no continuation info.
  std::optional<transitions::ContinuationInfo> info = std::exchange(outputs.continuation_info, std::nullopt);
  if (!info) {
    TAVRIN_LOG_WARN(kClassifyTarget, "JobInterrupted raised but no continuation info available");
    return std::nullopt;
  }
  // Each interruption counts as one resumption, so a job at 3 stores 4.
  const std::int32_t resumptions = info->resumptions + 1;
  nlohmann::json document =
      continuation::serialize_continuation_to_arguments(info->original_args, info->state, resumptions);
  TAVRIN_LOG_DEBUG(kClassifyTarget, "Job will be re-enqueued with continuation state: completed={}, current={}",
                   info->state.completed_debug(), info->state.current_debug());
  // The due time is now, so the continuation is re-enqueued without delay.
  outputs.retry_info = transitions::RetryInfo{db::now_utc(), document.dump()};
  outputs.continuation_info = transitions::ContinuationInfo{std::move(info->state), resumptions, std::move(document)};
  return std::nullopt;
}

void log_job_error(py::handle exception) {
  const std::string display = types::exception_display(exception);
  if (const std::optional<std::string> traceback = printed_traceback(exception)) {
    TAVRIN_LOG_ERROR(kClassifyTarget, "Job execution error: {}\n{}", display, *traceback);
  } else {
    TAVRIN_LOG_ERROR(kClassifyTarget, "Job execution error: {}", display);
  }
}

void after_discard(py::handle job_class, std::int64_t job_id) {
  PyObject* instance = call_python(job_class.ptr());
  // If the class cannot be built without arguments, the hook is skipped silently; an error raised
  // by the hook itself is logged below.
  if (!instance) {
    PyErr_Clear();
    return;
  }
  const py::object owned = py::reinterpret_steal<py::object>(instance);
  const py::object id = py::int_(job_id);
  if (PyObject_SetAttrString(instance, "id", id.ptr()) < 0) PyErr_Clear();
  PyObject* result = call_python_method(instance, "after_discard");
  if (result) {
    Py_DECREF(result);
  } else {
    const std::string error = types::take_python_error_debug();
    TAVRIN_LOG_ERROR(kClassifyTarget, "after_discard hook error: {}", error);
  }
}

std::optional<TavrinError> classify_by_policies(const context::Runnable& runnable, transitions::RunOutputs& outputs,
                                                entities::tavrin_jobs::Model& job, py::handle exception) {
  const py::handle cls(runnable.python_class.get());
  if (const auto retries = strategies<context::RetryStrategy>(cls, "retry_on")) {
    for (const context::RetryStrategy& strategy : *retries) {
      if (!is_exception_match(strategy.exceptions.get(), exception)) continue;
      const std::string key = strategy_exception_key(strategy.exceptions.get());
      const std::int64_t done = core::get_exception_executions(job.arguments, key);
      // attempts counts every run, including the first: with attempts 3, done 0 and done 1 retry,
      // and done 2 stops.
      if (done + 1 < strategy.attempts) {
        TAVRIN_LOG_WARN(kClassifyTarget, "Job will be retried (attempt #{})", done + 1);
        const db::Timestamp due = retry_due_time(strategy.wait);
        const std::optional<std::string> document = follow_up_document(job, outputs);
        // The count is bumped in the follow-up document, so the next failure reads done + 1.
        outputs.retry_info = transitions::RetryInfo{due, core::increment_executions(document, key)};
        return std::nullopt;
      }
      if (strategy.handler) {
        call_strategy_handler(cls, strategy.handler->get(), job.id, exception, "retry");
        TAVRIN_LOG_INFO(kClassifyTarget, "Job retries exhausted for {}, handled by retry handler", exception_class_name_of(exception));
        return std::nullopt;
      }
      // Retries are exhausted with no handler, so the loop leaves retry_on and lets discard_on,
      // rescue_from and finally the plain failure decide.
      break;
    }
  }
  if (const auto discards = strategies<context::DiscardStrategy>(cls, "discard_on")) {
    for (const context::DiscardStrategy& strategy : *discards) {
      if (!is_exception_match(strategy.exceptions.get(), exception)) continue;
      TAVRIN_LOG_WARN(kClassifyTarget, "Job will be discarded");
      if (strategy.handler) call_strategy_handler(cls, strategy.handler->get(), job.id, exception, "discard");
      TAVRIN_LOG_INFO(kClassifyTarget, "Job discarded due to {}", exception_class_name_of(exception));
      // after_discard runs only when the class's hook flags mark that it has the hook.
      if (runnable.hook_flags && runnable.hook_flags->after_discard) after_discard(cls, job.id);
      return std::nullopt;
    }
  }
  if (const auto rescues = strategies<context::RescueStrategy>(cls, "rescue_from")) {
    for (const context::RescueStrategy& strategy : *rescues) {
      if (!is_exception_match(strategy.exceptions.get(), exception)) continue;
      try {
        python_call(strategy.handler.get(), py::make_tuple(build_job_instance(cls, job.id), exception));
      } catch (py::error_already_set& error) {
        TAVRIN_LOG_WARN(kClassifyTarget, "Error in rescue handler: {}", types::exception_display(error));
        // A rescue handler that raises turns the original exception into a plain failure.
        return handle_job_failure(job, exception);
      }
      TAVRIN_LOG_INFO(kClassifyTarget, "Job rescued from error");
      return std::nullopt;
    }
  }
  // Reached when nothing matched, or when retries ran out with nothing else handling the
  // exception.
  return handle_job_failure(job, exception);
}

}  // namespace

py::object build_job_instance(py::handle job_class, std::int64_t job_id) {
  PyObject* instance = call_python(job_class.ptr());
  if (!instance) {
    // If the class cannot be instantiated without arguments, handlers receive None instead of an
    // instance.
    PyErr_Clear();
    return py::none();
  }
  const py::object id = py::int_(job_id);
  if (PyObject_SetAttrString(instance, "id", id.ptr()) < 0) PyErr_Clear();
  return py::reinterpret_steal<py::object>(instance);
}

std::string strategy_exception_key(py::handle classes) {
  std::vector<std::string> names;
  const auto add = [&](py::handle entry) {
    // Entries that are not classes are skipped, so (ValueError, "x") gives "[ValueError]" and a
    // value that is neither a type nor a tuple gives "[]".
    if (PyType_Check(entry.ptr())) names.push_back(types::str_text(entry.attr("__qualname__")));
  };
  if (PyTuple_Check(classes.ptr())) {
    for (const py::handle entry : py::reinterpret_borrow<py::tuple>(classes)) add(entry);
  } else if (PyType_Check(classes.ptr())) {
    add(classes);
  }
  return fmt::format("[{}]", fmt::join(names, ", "));
}

std::optional<TavrinError> handle_execution_error(const context::Runnable& runnable, transitions::RunOutputs& outputs,
                                                  entities::tavrin_jobs::Model& job, py::handle exception) {
  const py::handle cls(runnable.python_class.get());
  if (PyObject_IsInstance(exception.ptr(), job_interrupted_class().ptr()) == 1) {
    TAVRIN_LOG_INFO(kClassifyTarget, "Job `{}' interrupted for continuation, will be re-enqueued", runnable.class_name);
    return handle_job_interrupted(outputs);
  }
  // This clears any error left by the isinstance check above before the error is logged.
  PyErr_Clear();
  log_job_error(exception);
  // Resuming from progress is tried before any retry policy.
  if (outputs.continuation_info && outputs.continuation_info->state.has_progress() &&
      resume_errors_after_advancing(cls)) {
    const std::int32_t limit = max_resumptions(cls);
    // With the default limit of 25, a job at 24 resumptions resumes again, while one at 25 falls
    // through to the policies.
    if (outputs.continuation_info->resumptions < limit) {
      TAVRIN_LOG_INFO(kClassifyTarget,
                      "Job `{}' failed but has continuation progress (resumptions: {}), will resume from checkpoint",
                      runnable.class_name, outputs.continuation_info->resumptions);
      return handle_job_interrupted(outputs);
    }
    TAVRIN_LOG_ERROR(kClassifyTarget, "Job `{}' exceeded max resumptions ({}), will not retry", runnable.class_name, limit);
  }
  // Python errors raised while reading or running the policies come back as TavrinError::python
  // with the exception's text instead of escaping.
  try {
    return classify_by_policies(runnable, outputs, job, exception);
  } catch (py::error_already_set& error) {
    return TavrinError::python(types::exception_display(error));
  } catch (const py::builtin_exception& error) {
    return TavrinError::python(types::exception_display(as_python_error(error)));
  }
}

}  // namespace tavrin::types
