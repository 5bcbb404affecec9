/*
 * Turns the wait_until or wait option of an enqueue into an absolute timestamp. scheduled_time
 * checks wait_until first, so a non-None wait_until wins even when wait is also set.
 * wait_until_time converts a datetime through its timestamp() method. wait_time adds seconds,
 * given as a number or as a timedelta read through total_seconds, to the caller's now. Both
 * helpers turn a failed conversion or an out-of-range result into ValueError.
 */
#include "types/job/enqueue_schedule.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "types/job/enqueue_preparation.hpp"
#include "types/support/python_datetime.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// A float from anything Python can read as one; empty (no error set) otherwise.
std::optional<double> as_float(py::handle value) {
  // PyFloat_AsDouble returns -1.0 with an error set on failure, but a real -1.0 has no error set,
  // so both checks are needed to tell the two apart.
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return number;
}

// Does the same conversion as as_float, but leaves the Python error set and rethrows it; it is
// used on values returned by timestamp() or total_seconds().
double required_float(py::handle value) {
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return number;
}

db::Timestamp wait_until_time(py::handle wait_until) {
  py::object instant = py::reinterpret_borrow<py::object>(wait_until);
  // A naive datetime is pinned to UTC before timestamp() is called, because timestamp() would
  // otherwise read it in the local zone.
  if (instant.attr("tzinfo").is_none()) {
    const py::object utc = py::module_::import("datetime").attr("timezone").attr("utc");
    instant = instant.attr("replace")(py::arg("tzinfo") = utc);
  }
  // Calling timestamp() through the C API means an object whose timestamp() is missing or raises
  // ends as the single ValueError below.
  const py::object timestamp =
      py::reinterpret_steal<py::object>(PyObject_CallMethod(instant.ptr(), "timestamp", nullptr));
  if (!timestamp) {
    PyErr_Clear();
    throw py::value_error("wait_until must be a datetime object");
  }
  const double seconds = required_float(timestamp);
  // An empty result from timestamp_from_epoch_seconds means the seconds cannot be held as a
  // timestamp.
  if (const std::optional<db::Timestamp> at = timestamp_from_epoch_seconds(seconds)) return *at;
  throw py::value_error(fmt::format("wait_until timestamp out of range: {}", seconds));
}

db::Timestamp wait_time(py::handle wait, db::Timestamp now) {
  // A plain number is taken as seconds first; total_seconds() is tried only when that fails, which
  // is the path a timedelta takes.
  std::optional<double> seconds = as_float(wait);
  if (!seconds) {
    const py::object total =
        py::reinterpret_steal<py::object>(PyObject_CallMethod(wait.ptr(), "total_seconds", nullptr));
    if (!total) {
      PyErr_Clear();
      throw py::value_error("wait must be a number (seconds) or timedelta");
    }
    seconds = required_float(total);
  }
  // Truncation toward zero drops sub-millisecond parts: 1.2345 s gives 1234 ms, and -0.0019 s
  // gives -1 ms.
  const double millis = std::trunc(*seconds * 1000.0);
  // Beyond about 10,000 years no datetime could hold the result anyway.
  constexpr double kLongestMillis = 320'000'000'000'000.0;
  // The magnitude bound keeps the int64 cast defined; NaN and infinities fail isfinite and fall
  // through to the error.
  if (std::isfinite(millis) && std::fabs(millis) <= kLongestMillis) {
    const db::Timestamp at = now + std::chrono::milliseconds(static_cast<std::int64_t>(millis));
    // Even within the bound, now plus the wait must still fit a Python datetime, or the call ends
    // in ValueError.
    if (fits_python_datetime(at)) return at;
  }
  throw py::value_error(fmt::format("wait out of range: {} seconds", *seconds));
}

}  // namespace

// A null result from dict_option and a None value both count as not given, so wait_until=None
// falls through to wait.
std::optional<db::Timestamp> scheduled_time(py::handle options, db::Timestamp now) {
  PyObject* wait_until = dict_option(options, "wait_until");
  if (wait_until && wait_until != Py_None) return wait_until_time(wait_until);
  PyObject* wait = dict_option(options, "wait");
  if (wait && wait != Py_None) return wait_time(wait, now);
  return std::nullopt;
}

}  // namespace tavrin::types
