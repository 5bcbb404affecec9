/*
 * Runs a claimed job's Python class: it checks that the stored arguments document holds an
 * argument list, rebuilds positional and keyword arguments from it, creates the instance, sets id
 * and executions, attaches a continuation context when none is set, then calls before_perform,
 * perform (inside around_perform when present) and after_perform. Any exception raised along the
 * way becomes the exception handed to handle_execution_error; on success the parsed continuation
 * info is cleared from the outputs. Continuation progress is copied into the outputs only when the
 * body failed.
 */
#include "types/execution/invoke.hpp"

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

#include "continuation/continuation_context.hpp"
#include "logging/log.hpp"
#include "types/execution/classify.hpp"
#include "types/execution/continuable.hpp"
#include "types/execution/failure_record.hpp"
#include "types/support/python_call.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_values.hpp"

namespace py = pybind11;
using nlohmann::json;

namespace tavrin::types {
namespace {

constexpr const char* kInvokeTarget = "tavrin::worker";

// An exception raised by job code, to be classified.
struct Raised {
  py::object exception;
};

// The exception object with its traceback attached (the interpreter keeps them apart while an error is set).
Raised raised(py::error_already_set& error) {
  py::object exception = py::reinterpret_borrow<py::object>(error.value());
  // If attaching fails, the error is cleared and the exception is kept without its traceback.
  if (error.trace() && PyException_SetTraceback(exception.ptr(), error.trace().ptr()) < 0) PyErr_Clear();
  return {std::move(exception)};
}

// The call's argument list, found by following `arguments` down through objects; none when it ends elsewhere.
const json* positional_list(const json& document) {
  // {"arguments": {"arguments": [1, 2]}} gives [1, 2], a bare array gives itself, and
  // {"arguments": 5} or an object without the key gives null.
  const json* value = &document;
  while (value->is_object()) {
    const auto it = value->find("arguments");
    if (it == value->end()) return nullptr;
    value = &*it;
  }
  return value->is_array() ? value : nullptr;
}

// Why the stored arguments document gives no argument list, or none when it does.
std::optional<std::string> unreadable_arguments(const std::optional<std::string>& arguments) {
  constexpr std::size_t kShown = 200;
  if (!arguments) return "arguments document is NULL";
  // Only the first 200 characters are quoted, followed by "...".
  const std::string shown = arguments->size() > kShown ? arguments->substr(0, kShown) + "..." : *arguments;
  const json document = json::parse(*arguments, nullptr, false);
  if (document.is_discarded()) return "arguments document is not JSON: " + shown;
  if (!positional_list(document)) return "arguments document holds no argument list: " + shown;
  return std::nullopt;
}

struct CallArguments {
  py::tuple args;
  py::dict kwargs;
};

CallArguments call_arguments(const json& document) {
  py::list list = json_value_to_python(*positional_list(document));
  py::dict kwargs;
  const std::size_t size = list.size();
  // A trailing dict holding the kKwargsMarker key carries the keyword arguments: [1,
  // {kKwargsMarker: ..., "x": 2}] becomes args (1,) and kwargs {"x": 2}, with the marker and
  // _aj_symbol_keys left out and the dict removed from the positional list.
  if (size > 0 && PyDict_Check(list[size - 1].ptr())) {
    const py::dict last = list[size - 1];
    if (last.contains(kKwargsMarker.data())) {
      for (const auto& [key, value] : last) {
        const std::string name = types::str_text(key);
        if (name != kKwargsMarker && name != "_aj_symbol_keys") kwargs[key] = value;
      }
      if (PySequence_DelItem(list.ptr(), static_cast<Py_ssize_t>(size - 1)) < 0) throw py::error_already_set();
    }
  }
  return {py::tuple(list), kwargs};
}

std::int32_t stored_executions(const std::optional<std::string>& arguments) {
  if (!arguments) return 0;
  const json document = json::parse(*arguments, nullptr, false);
  if (!document.is_object()) return 0;
  const auto it = document.find("executions");
  if (it == document.end() || !it->is_number_integer()) return 0;
  // An unsigned count above the signed 64-bit maximum counts as 0, like a missing or non-integer
  // one.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return static_cast<std::int32_t>(it->get<std::int64_t>());
}

void install_continuable(py::handle instance, const transitions::ContinuationInfo& info,
                         const std::optional<runtime::CancellationToken>& token) {
  PyObject* current = PyObject_GetAttrString(instance.ptr(), "_continuation");
  if (!current) {
    PyErr_Clear();
    return;
  }
  // A context is installed only when the instance has a _continuation attribute that is None; a
  // missing attribute or one already set is left alone.
  const bool unset = current == Py_None;
  Py_DECREF(current);
  if (!unset) return;
  auto context = std::make_shared<continuation::ContinuationContext>(info.state, info.resumptions, token);
  instance.attr("_continuation") = new_continuable(std::move(context));
}

// The job's result after `perform`: none on success, else the exception to classify.
std::optional<Raised> run_body(const context::HookFlags& hooks, const std::string& class_name, py::handle instance,
                               const CallArguments& call, bool& skipped) {
  if (!hooks.around_perform) {
    try {
      python_call(instance.attr("perform"), call.args, call.kwargs);
      return std::nullopt;
    } catch (py::error_already_set& error) {
      return raised(error);
    }
  }
  // Errors before the body runs are the hook's own; they are classified as raised.
  const py::object generator = python_call(instance.attr("around_perform"));
  const py::object next = py::module_::import("builtins").attr("next");
  try {
    python_call(next, py::make_tuple(generator));
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_StopIteration)) throw;
    TAVRIN_LOG_INFO(kInvokeTarget, "Job `{}' skipped by around_perform hook", class_name);
    skipped = true;
    return std::nullopt;
  }
  try {
    python_call(instance.attr("perform"), call.args, call.kwargs);
  } catch (py::error_already_set& error) {
    Raised job_error = raised(error);
    try {
      // The job's exception is thrown into the generator at its yield: if it yields again or
      // returns, the error counts as handled; if it raises anything else, the original job
      // exception is returned, not the one the hook raised.
      python_call(generator.attr("throw"), py::make_tuple(job_error.exception));
      return std::nullopt;  // the hook handled it and yielded
    } catch (py::error_already_set& thrown) {
      if (thrown.matches(PyExc_StopIteration)) return std::nullopt;
      return job_error;
    }
  }
  try {
    // Resuming after a successful perform lets the hook finish; an error other than StopIteration
    // propagates to invoke_job and becomes the failure.
    python_call(next, py::make_tuple(generator));
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_StopIteration)) throw;
  }
  return std::nullopt;
}

void capture_progress(py::handle instance, transitions::RunOutputs& outputs) {
  if (!outputs.continuation_info) return;
  PyObject* value = PyObject_GetAttrString(instance.ptr(), "_continuation");
  if (!value) {
    PyErr_Clear();
    return;
  }
  const py::object owned = py::reinterpret_steal<py::object>(value);
  const std::shared_ptr<continuation::ContinuationContext> context = continuable_context(owned);
  if (!context) return;
  continuation::StateSnapshot snapshot = context->snapshot();
  // Only a context that recorded progress overwrites the state and resumptions parsed from the
  // arguments.
  if (!snapshot.has_progress) return;
  TAVRIN_LOG_DEBUG(kInvokeTarget, "Captured continuation state: completed={}, current={}", snapshot.state.completed_debug(),
                   snapshot.state.current_debug());
  outputs.continuation_info->state = std::move(snapshot.state);
  outputs.continuation_info->resumptions = snapshot.resumptions;
}

}  // namespace

std::optional<TavrinError> invoke_job(const context::Runnable& runnable, transitions::RunOutputs& outputs,
                                      entities::tavrin_jobs::Model& job,
                                      std::optional<runtime::CancellationToken> shutdown_token) {
  if (const std::optional<std::string> unreadable = unreadable_arguments(job.arguments)) {
    // Run with no arguments, a job would do other work than was asked for.
    const std::string message = fmt::format("Job {} cannot run: its {}", job.id, *unreadable);
    TAVRIN_LOG_ERROR(kInvokeTarget, "{}", message);
    // The job class is never instantiated in this case, and the failure record has an empty
    // backtrace.
    return TavrinError::generic(failure_record("ValueError", message, ""));
  }
  continuation::ParsedContinuation parsed = continuation::parse_continuation_from_arguments(job.arguments);
  outputs.continuation_info =
      transitions::ContinuationInfo{std::move(parsed.state), parsed.resumptions, std::move(parsed.document)};
  const context::HookFlags hooks = runnable.hook_flags.value_or(context::HookFlags{});
  py::object instance;
  std::optional<Raised> failure;
  try {
    // Arguments come from the parsed document kept in the continuation info, not from the raw
    // job.arguments text.
    const CallArguments call = call_arguments(outputs.continuation_info->original_args);
    instance = python_call(runnable.python_class.get());
    instance.attr("id") = py::int_(job.id);
    instance.attr("executions") = py::int_(stored_executions(job.arguments));
    install_continuable(instance, *outputs.continuation_info, shutdown_token);
    if (hooks.before_perform) python_call(instance.attr("before_perform"));
    bool skipped = false;
    failure = run_body(hooks, runnable.class_name, instance, call, skipped);
    if (failure) capture_progress(instance, outputs);
    if (!failure && !skipped && hooks.after_perform) {
      // An after_perform error is only logged; the job still counts as successful.
      if (PyObject* result = call_python_method(instance.ptr(), "after_perform")) {
        Py_DECREF(result);
      } else {
        const std::string error = types::take_python_error_debug();
        TAVRIN_LOG_ERROR(kInvokeTarget, "after_perform hook error: {}", error);
      }
    }
  } catch (py::error_already_set& error) {
    // Errors from building the instance, setting its attributes, before_perform or a failing hook
    // step land here and are classified like perform's own.
    failure = raised(error);
  } catch (const py::builtin_exception& error) {
    // A pybind11 builtin exception is first turned into a Python error so it can be classified the
    // same way.
    py::error_already_set python_error = as_python_error(error);
    failure = raised(python_error);
  }
  if (failure) return handle_execution_error(runnable, outputs, job, failure->exception);
  outputs.continuation_info.reset();
  return std::nullopt;
}

}  // namespace tavrin::types
