/*
 * Computes a stored job's rate-limit bucket by asking a fresh instance of its Python class for
 * `rate_limit_key`, calling it with the job's stored arguments rebuilt as positional and keyword
 * arguments. The anonymous helpers unpack the document and make the call. compute_rate_limit_key
 * wraps them in the interpreter lock and turns Python errors that reach it into TavrinError.
 * install_rate_limit_buckets registers a batch function that computes one bucket per claim query.
 * A missing or non-callable method, a raising method, or an empty or non-str result falls back to
 * the class name.
 */
#include "types/execution/rate_limit_key.hpp"

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "types/support/class_attributes.hpp"
#include "utils/py_ref.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_values.hpp"
#include "transitions/rate_limit_bucket.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;
using nlohmann::json;

namespace tavrin::types {
namespace {

// The stored argument list: the innermost "arguments" array of the document.
json argument_list(const std::optional<std::string>& arguments) {
  // Absent text and unparseable text (parsing with exceptions off yields a discarded value) both
  // become null, which ends as an empty list.
  json value = arguments ? json::parse(*arguments, nullptr, false) : json();
  if (value.is_discarded()) value = nullptr;
  // Descends through nested objects. For example, {"arguments":{"arguments":[1,2]}} gives [1,2],
  // while an object whose "arguments" member is missing or scalar gives [].
  while (value.is_object()) {
    const auto it = value.find("arguments");
    if (it == value.end() || !(it->is_object() || it->is_array())) return json::array();
    value = json(*it);
  }
  // A document that is a bare array is used as it stands; any scalar becomes [].
  return value.is_array() ? value : json::array();
}

std::string bucket(const context::Runnable& runnable, const std::optional<std::string>& arguments) {
  // Created with no arguments, outside the try below, so a raising constructor reaches
  // compute_rate_limit_key's handler instead of falling back.
  const py::object instance = python_call(runnable.python_class.get());
  const std::optional<py::object> method = types::declared_attribute(instance, "rate_limit_key");
  // Every class without a callable rate_limit_key shares the single bucket named after the class.
  if (!method || !PyCallable_Check(method->ptr())) return runnable.class_name;
  json list = argument_list(arguments);
  py::dict kwargs;
  // A trailing object holding the kwargs marker carries the keyword arguments. It is removed from
  // the positional list, and its marker and "_aj_symbol_keys" members are dropped. For example,
  // [5, {marker, "user": 7}] is called as key(5, user=7).
  if (!list.empty() && list.back().is_object() && list.back().contains(kKwargsMarker)) {
    json keywords = list.back();
    list.erase(list.end() - 1);
    keywords.erase(std::string(kKwargsMarker));
    keywords.erase("_aj_symbol_keys");
    for (auto it = keywords.begin(); it != keywords.end(); ++it) kwargs[py::str(it.key())] = json_value_to_python(*it);
  }
  // Converted outside the try, so an unconvertible argument escapes as an error rather than a
  // fallback.
  const py::tuple args(json_value_to_python(list));
  // Only the call and the result check are covered, so only a raising method or a non-str result
  // costs a warning and the class-name bucket.
  try {
    const py::object result = python_call(*method, args, kwargs);
    if (!PyUnicode_Check(result.ptr())) {
      types::raise_python_error(PyExc_TypeError, "'" + types::type_qualname(result) + "' object cannot be converted to 'PyString'");
    }
    std::string key = types::str_text(result);
    // An empty key would put unrelated jobs into one nameless bucket, so it is replaced by the
    // class name.
    return key.empty() ? runnable.class_name : key;
  } catch (py::error_already_set& error) {
    TAVRIN_LOG_EVENT(Warn, "tavrin::worker", ("class", runnable.class_name),
                     "rate_limit_key failed ({}); using class name as bucket", types::exception_display(error));
    return runnable.class_name;
  }
}

}  // namespace

std::string compute_rate_limit_key(const context::Runnable& runnable, const std::optional<std::string>& arguments) {
  // Once the interpreter is gone, no key can be asked for: the class name's bucket.
  const InterpreterLock gil;
  // If the lock cannot be held, the method cannot be called, so the job gets its class-name
  // bucket.
  if (!gil.held()) return runnable.class_name;
  try {
    return bucket(runnable, arguments);
  } catch (py::error_already_set& error) {
    // Reached for failures outside bucket's own try: construction, method lookup or argument
    // conversion.
    throw TavrinError::python("compute_rate_limit_key: " + types::exception_display(error));
  }
}

void install_rate_limit_buckets() {
  // Registered process-wide. The function returns one bucket per query, in query order, so bucket
  // i belongs to query i.
  transitions::install_bucket_function([](std::span<const transitions::BucketQuery> queries) {
    // One interpreter lock for the whole claim pass.
    const InterpreterLock gil;
    std::vector<std::string> buckets;
    buckets.reserve(queries.size());
    for (const transitions::BucketQuery& query : queries) {
      // A TavrinError from any single query escapes and ends the whole pass.
      buckets.push_back(compute_rate_limit_key(*query.runnable, *query.arguments));
    }
    return buckets;
  });
}

}  // namespace tavrin::types
