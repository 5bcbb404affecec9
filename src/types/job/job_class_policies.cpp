/*
 * Checks the concurrency and rate-limit class attributes of a job class and converts them into
 * native policy values. read_concurrency_policy and read_rate_limit_policy read the declared
 * attributes through declared_attribute. They convert them with int32_attribute,
 * concurrency_duration or rate_limit_window, and throw ValueError or TypeError, naming the class,
 * for a value of the wrong type or out of range. The conflict and throttle settings fall back to
 * Block and Reschedule when they are absent or only inherited as a property.
 */
#include "types/job/job_class_policies.hpp"

#include <climits>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "types/job/policy_classes.hpp"
#include "types/support/class_attributes.hpp"
#include "types/support/datetime_api.hpp"
#include "types/support/python_exception.hpp"
#include "utils/float_text.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Durations are capped at INT32_MAX seconds so that they fit the int32 fields of the policy.
constexpr std::int64_t kMaxSeconds = INT32_MAX;

std::int32_t checked_duration(std::int64_t seconds) {
  // Zero and negative values are refused along with values that are too large; for example, 0
  // produces the "between 1 and" error.
  if (seconds < 1 || seconds > kMaxSeconds) {
    throw py::value_error(
        fmt::format("concurrency_duration must be between 1 and {} seconds, got {}", kMaxSeconds, seconds));
  }
  return static_cast<std::int32_t>(seconds);
}

std::int32_t concurrency_duration(py::handle value) {
  // An int is read exactly as seconds, and True passes this check as 1 second. An int too large
  // for long long sets overflow and falls through to the checks below.
  if (PyLong_Check(value.ptr())) {
    int overflow = 0;
    const long long seconds = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (seconds == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow == 0) return checked_duration(seconds);
  }
  if (const std::optional<TimedeltaParts> delta = timedelta_parts(value.ptr())) {
    // Python normalises timedelta so that only days carry the sign, so a negative days field
    // catches every negative timedelta.
    if (delta->days < 0) throw py::value_error("concurrency_duration must be a positive timedelta");
    // For example, timedelta(days=1, seconds=30) gives 86,430 seconds.
    const std::int64_t seconds = delta->days * 86'400 + delta->seconds;
    // The message shows microseconds as milliseconds: timedelta(seconds=1.5) reads "1.500s".
    if (delta->microseconds != 0) {
      throw py::value_error(fmt::format("concurrency_duration does not support sub-second precision, got {}.{:03}s",
                                        seconds, delta->microseconds / 1000));
    }
    return checked_duration(seconds);
  }
  throw py::type_error(
      fmt::format("concurrency_duration must be int (seconds) or timedelta, got {}", types::type_qualname(value)));
}

context::ConcurrencyConflict concurrency_on_conflict(py::handle cls) {
  const py::object value =
      py::reinterpret_steal<py::object>(PyObject_GetAttrString(cls.ptr(), "concurrency_on_conflict"));
  if (!value) {
    PyErr_Clear();
    return context::ConcurrencyConflict::Block;
  }
  // A value that is only the base class's property descriptor counts as undeclared.
  if (is_inherited_property(value)) return context::ConcurrencyConflict::Block;
  return types::from_python<context::ConcurrencyConflict>(value);
}

bool concurrency_key_defined(py::handle cls) {
  const py::object value = py::reinterpret_steal<py::object>(PyObject_GetAttrString(cls.ptr(), "concurrency_key"));
  if (!value) {
    PyErr_Clear();
    return false;
  }
  // A callable key counts as defined and a string must be non-empty; any other value counts as
  // undefined.
  if (PyCallable_Check(value.ptr())) return true;
  return PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0;
}

std::int32_t rate_limit_window(py::handle cls, const std::string& class_name) {
  const std::optional<py::object> duration = types::declared_attribute(cls, "rate_limit_duration");
  // Setting rate_limit_max without a duration is a registration error; no default window is
  // assumed.
  if (!duration) {
    throw py::value_error(fmt::format("{}: rate_limit_max is set but `rate_limit_duration` is missing — declare "
                                      "`rate_limit_duration = timedelta(seconds=N)` (N >= 1) on the class.",
                                      class_name));
  }
  if (!timedelta_parts(duration->ptr())) {
    throw py::type_error(fmt::format("{}: rate_limit_duration must be a datetime.timedelta, got {}", class_name,
                                     types::type_qualname(*duration)));
  }
  // total_seconds() folds days and microseconds into one float: timedelta(minutes=2) gives 120.0.
  const double seconds = duration->attr("total_seconds")().cast<double>();
  if (seconds < 1.0) {
    throw py::value_error(fmt::format("{}: rate_limit_duration must be >= 1 second, got {}s. Sub-second windows make "
                                      "jitter and retry_at solver precision insufficient.",
                                      class_name, utils::plain_float_text(seconds)));
  }
  if (seconds > static_cast<double>(kMaxSeconds)) {
    throw py::value_error(
        fmt::format("{}: rate_limit_duration too large, got {}s", class_name, utils::plain_float_text(seconds)));
  }
  // Any fractional part is refused: 1.5 s fails here even though it passed the check for at least
  // 1 second.
  if (std::fabs(seconds - std::trunc(seconds)) > std::numeric_limits<double>::epsilon()) {
    throw py::value_error(fmt::format(
        "{}: rate_limit_duration must be a whole number of seconds, got {}s. The sliding-window algorithm operates "
        "in 1-second buckets; fractional durations would be silently rounded.",
        class_name, utils::plain_float_text(seconds)));
  }
  return static_cast<std::int32_t>(seconds);
}

context::RateLimitConflict rate_limit_on_throttle(py::handle cls) {
  const std::optional<py::object> value = types::declared_attribute(cls, "rate_limit_on_throttle");
  // An attribute that is absent or only inherited as a property means Reschedule.
  if (!value || is_inherited_property(*value)) return context::RateLimitConflict::Reschedule;
  return types::from_python<context::RateLimitConflict>(*value);
}

}  // namespace

// Overflow is reported through the flag rather than as an error, so both the flag and the range
// check lead to the same OverflowError; a bool passes as 0 or 1.
std::int32_t int32_attribute(py::handle value) {
  if (!PyLong_Check(value.ptr())) {
    throw py::type_error(
        fmt::format("'{}' object cannot be interpreted as an integer", types::type_qualname(value)));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  // For example, 3,000,000,000 fits a long long but fails the INT32_MAX bound.
  if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
    types::raise_python_error(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::int32_t>(number);
}

bool is_inherited_property(py::handle value) {
  // Matching is by substring of the type's qualified name, so any type whose name contains
  // "descriptor" qualifies.
  return types::type_qualname(value).find("descriptor") != std::string::npos;
}

ConcurrencyPolicy read_concurrency_policy(py::handle cls, const std::string& class_name) {
  ConcurrencyPolicy policy;
  // A declared limit that is not an int raises TypeError from int32_attribute.
  if (const std::optional<py::object> limit = types::declared_attribute(cls, "concurrency_limit")) {
    policy.limit = int32_attribute(*limit);
    // A limit of 0 would let the first job run and block every later one until expiry.
    if (*policy.limit < 1) {
      throw py::value_error(fmt::format("{}: concurrency_limit must be at least 1, got {}", class_name, *policy.limit));
    }
  }
  if (const std::optional<py::object> duration = types::declared_attribute(cls, "concurrency_duration")) {
    policy.duration_seconds = concurrency_duration(*duration);
  }
  // The conflict setting and the key are read even when there is no limit or duration; key_defined
  // is returned for the caller to use on its own.
  policy.on_conflict = concurrency_on_conflict(cls);
  policy.key_defined = concurrency_key_defined(cls);
  // A key without a limit or duration is allowed; only the reverse is refused.
  if ((policy.limit || policy.duration_seconds) && !policy.key_defined) {
    throw py::value_error(fmt::format(
        "{}: concurrency_limit/duration is set but `concurrency_key` is missing — concurrency control would "
        "silently not apply. Define `def concurrency_key(self, *args, **kwargs) -> str:` (returning a non-empty "
        "key) or remove the concurrency_limit / concurrency_duration attributes.",
        class_name));
  }
  return policy;
}

std::optional<context::RateLimitConfig> read_rate_limit_policy(py::handle cls, const std::string& class_name) {
  const std::optional<py::object> max = types::declared_attribute(cls, "rate_limit_max");
  // An explicit None disables rate limiting in the same way as leaving the attribute out.
  if (!max || max->is_none()) return std::nullopt;
  context::RateLimitConfig config;
  config.max_per_window = int32_attribute(*max);
  // Zero is refused along with negative values.
  if (config.max_per_window <= 0) {
    throw py::value_error(
        fmt::format("{}: rate_limit_max must be positive, got {}", class_name, config.max_per_window));
  }
  // rate_limit_window returns at least 1, so the cast to unsigned keeps the value exactly.
  config.window = Duration::seconds(static_cast<std::uint64_t>(rate_limit_window(cls, class_name)));
  config.on_throttle = rate_limit_on_throttle(cls);
  return config;
}

}  // namespace tavrin::types
