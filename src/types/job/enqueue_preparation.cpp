/*
 * Implements the Python-side steps both enqueue paths use to turn a job class and one call into
 * the fields that get stored. The class's queue and concurrency_key callables receive the call's
 * positional arguments and only those str keyword arguments that are not enqueue options. Option
 * lookups treat read errors as absent values, and JSON serialization errors are raised as
 * ValueError.
 */
#include "types/job/enqueue_preparation.hpp"

#include <chrono>
#include <climits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "types/support/class_attributes.hpp"
#include "utils/duration_text.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_values.hpp"
#include "types/job/concurrency_constraint.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

bool is_enqueue_option(PyObject* key) {
  for (std::string_view option : types::kEnqueueOptions) {
    // An exact, case-sensitive match against each listed enqueue option.
    if (PyUnicode_CompareWithASCIIString(key, option.data()) == 0) return true;
  }
  return false;
}

// The keyword arguments the class's own callables (queue, concurrency key)
// see: str keys only, without the options.
py::dict class_callable_kwargs(py::handle kwargs) {
  py::dict out;
  // None, as passed for empty keyword arguments, gives an empty dict.
  if (kwargs.is_none()) return out;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(kwargs.ptr(), &position, &key, &value)) {
    // Keys that are not str are dropped here, as are the enqueue options.
    if (!PyUnicode_Check(key) || is_enqueue_option(key)) continue;
    if (PyDict_SetItem(out.ptr(), key, value) < 0) throw py::error_already_set();
  }
  return out;
}

std::string queue_from_callable(py::handle queue, py::handle args, py::handle kwargs) {
  const py::dict keywords = class_callable_kwargs(kwargs);
  // An empty keyword dict is passed as null, so the callable is called with positional arguments
  // only.
  PyObject* passed = PyDict_GET_SIZE(keywords.ptr()) > 0 ? keywords.ptr() : nullptr;
  const py::object result = python_call(queue, args, passed);
  std::string name = types::str_text(result);
  // The result is taken as text; e.g. a callable returning "" yields "default".
  return name.empty() ? "default" : name;
}

}  // namespace

std::string job_class_name(py::handle cls) { return types::str_text(cls.attr("__qualname__")); }

std::string resolve_class_queue(py::handle cls, py::handle args, py::handle kwargs) {
  const std::optional<types::QueueDeclaration> declared = types::lookup_class_queue(cls);
  if (!declared) return "default";
  // A callable declaration is evaluated per call; any other value is read as a fixed queue name.
  if (PyCallable_Check(declared->value.get())) return queue_from_callable(declared->value.get(), args, kwargs);
  return types::extract_queue_name_attr(cls, declared->value.get(), declared->attribute);
}

JobConcurrency resolve_concurrency(const context::AppContext& ctx, const std::string& class_name, py::handle args,
                                   py::handle kwargs, bool skip_unreadable) {
  JobConcurrency out;
  // A class without concurrency control gets the defaults: no key, no limit and Block.
  if (!ctx.has_concurrency_control(class_name)) return out;
  std::shared_ptr<const context::Runnable> runnable;
  try {
    runnable = ctx.get_runnable(class_name);
  } catch (const TavrinError&) {
    if (skip_unreadable) return out;
    rethrow_as_python({.prefix = "Failed to get runnable: ", .text = ErrorText::Debug});
  }
  const py::dict keywords = class_callable_kwargs(kwargs);
  std::optional<context::ConcurrencyConstraint> constraint =
      with_error_mapping({.prefix = "Failed to get concurrency info: ", .text = ErrorText::Debug},
                         [&] { return types::get_concurrency_constraint(*runnable, args, keywords); });
  // No constraint for this call: no key or limit, but the registration's conflict strategy is
  // kept.
  if (!constraint) {
    out.on_conflict = runnable->concurrency_on_conflict;
    return out;
  }
  out.key = std::move(constraint->key);
  out.limit = constraint->limit;
  out.on_conflict = constraint->on_conflict;
  return out;
}

std::string job_document(py::handle args, py::handle kwargs, const core::CallDocumentFields& fields) {
  try {
    return core::call_document(types::python_call_arguments(args, kwargs), fields);
  } catch (const nlohmann::json::exception&) {
    // Called inside the catch, so rethrow_as_python works from the JSON exception being handled.
    rethrow_as_python({.type = PyExc_ValueError, .prefix = "Failed to serialize job data: "});
  }
}

PyObject* dict_option(py::handle options, const char* key) {
  PyObject* value = PyDict_GetItemString(options.ptr(), key);
  // The lookup gives a borrowed reference or null; any error it set is cleared so it is not left
  // pending.
  if (!value) PyErr_Clear();
  return value;
}

std::optional<std::string> text_option(PyObject* value) {
  if (!PyUnicode_Check(value)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  // Encoding fails for strings UTF-8 cannot represent, such as ones with lone surrogates; that
  // counts as no text.
  if (!data) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string elapsed_text(std::chrono::steady_clock::time_point since) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since);
  // A negative difference is clamped to 0; e.g. 1,500,000 ns gives Duration{0, 1500000}, that is 0
  // seconds and 1,500,000 nanoseconds.
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(nanos.count(), 0));
  return duration_text(Duration{count / 1'000'000'000, static_cast<std::uint32_t>(count % 1'000'000'000)});
}

}  // namespace tavrin::types
