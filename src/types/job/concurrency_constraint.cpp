/*
 * Builds a ConcurrencyConstraint for one call of a registered job class by creating a fresh
 * instance and calling its concurrency_key method with the call's arguments. Both public overloads
 * feed constraint_of: one passes live Python objects, the other first converts stored JSON
 * positionals and YAML keywords. The key becomes "group/key", or only the group when the method
 * gives None or "", and limit, duration and conflict policy come from the Runnable. Python errors
 * become TavrinError, except RecursionError, which passes through unchanged.
 */
#include "types/job/concurrency_constraint.hpp"

#include <fmt/format.h>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "types/support/class_attributes.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_values.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// The per-call key; empty for None or "".
std::optional<std::string> call_key(py::handle method, py::handle args, py::handle kwargs) {
  // None means the call gets no keyword dict at all.
  PyObject* keywords = kwargs.is_none() ? nullptr : kwargs.ptr();
  const py::object result = python_call(method, args, keywords);
  if (result.is_none()) return std::nullopt;
  std::string key = types::str_text(result);
  // An empty string is treated like None.
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<context::ConcurrencyConstraint> constraint_of(const context::Runnable& runnable, py::handle args,
                                                            py::handle kwargs) {
  const py::object instance = python_call(runnable.python_class.get());
  const std::optional<py::object> method = types::declared_attribute(instance, "concurrency_key");
  // Setting the attribute to None explicitly turns the constraint off.
  if (!method || method->is_none() || !PyCallable_Check(method->ptr())) return std::nullopt;
  const std::optional<std::string> key = call_key(*method, args, kwargs);
  const std::optional<py::object> declared_group = types::declared_attribute(instance, "concurrency_group");
  // For example, group "billing" and key "42" give "billing/42"; a class Sync with no declared
  // group and key "a" gives "Sync/a".
  const std::string group = declared_group ? types::str_text(*declared_group) : runnable.class_name;

  context::ConcurrencyConstraint constraint;
  if (key) {
    constraint.key = fmt::format("{}/{}", group, *key);
  } else {
    TAVRIN_LOG_EVENT(Warn, "tavrin::worker", ("class", runnable.class_name),
                     "concurrency_key returned None or empty string; falling back to group-only key '{}'. "
                     "Implement the method to return a non-empty per-instance string for proper isolation.",
                     group);
    constraint.key = group;
  }
  // Without a configured limit, one run at a time per key.
  constraint.limit = runnable.concurrency_limit.value_or(1);
  // The duration keeps its default unless the class configures one.
  if (runnable.concurrency_duration) constraint.duration_seconds = *runnable.concurrency_duration;
  constraint.on_conflict = runnable.concurrency_on_conflict;
  return constraint;
}

template <class Body>
decltype(auto) wrapped_python_errors(Body&& body) {
  try {
    // decltype(auto) returns exactly what body returns.
    return body();
  } catch (py::error_already_set& error) {
    // A key method that enqueues its own class recurses without end: the
    // RecursionError ends every level as itself, as in a recursive hook.
    if (error.matches(PyExc_RecursionError)) throw;
    throw TavrinError::python("get_concurrency_constraint: " + types::exception_display(error));
  }
}

}  // namespace

std::optional<context::ConcurrencyConstraint> get_concurrency_constraint(const context::Runnable& runnable, py::handle args,
                                                                         py::handle kwargs) {
  return wrapped_python_errors([&] { return constraint_of(runnable, args, kwargs); });
}

std::optional<context::ConcurrencyConstraint> get_concurrency_constraint(const context::Runnable& runnable,
                                                                         const std::optional<nlohmann::json>& args,
                                                                         const std::optional<config::YamlValue>& kwargs) {
  return wrapped_python_errors([&] {
    py::tuple positional;
    // For example, [1,"x"] gives (1,"x"), 5 gives (5,), and absent arguments give ().
    if (args && args->is_array()) {
      positional = py::tuple(types::json_value_to_python(*args));
    } else if (args) {
      positional = py::make_tuple(types::json_value_to_python(*args));
    }
    py::object keywords = py::dict();
    if (kwargs) {
      py::object converted = types::yaml_value_to_python(*kwargs);
      // A YAML value that does not convert to a dict is ignored, leaving {}.
      if (PyDict_Check(converted.ptr())) keywords = std::move(converted);
    }
    return constraint_of(runnable, positional, keywords);
  });
}

}  // namespace tavrin::types
