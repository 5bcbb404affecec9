/*
 * Wraps the datetime C API: each function first makes sure this file's API pointer is loaded, then
 * reads or builds timedelta and naive datetime objects through its macros.
 */
#include "types/support/datetime_api.hpp"

#include <datetime.h>

#include "types/support/python_errors.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

void import_datetime() {
  // The import runs once; a failed one leaves the pointer null, so the next call tries again.
  if (PyDateTimeAPI) return;
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) throw py::error_already_set();
}

}  // namespace

std::optional<TimedeltaParts> timedelta_parts(PyObject* obj) {
  import_datetime();
  // Subclasses of timedelta pass this check.
  if (!PyDelta_Check(obj)) return std::nullopt;
  return TimedeltaParts{
      .days = PyDateTime_DELTA_GET_DAYS(obj),
      .seconds = PyDateTime_DELTA_GET_SECONDS(obj),
      .microseconds = PyDateTime_DELTA_GET_MICROSECONDS(obj),
  };
}

py::object new_timedelta(int days, int seconds, int microseconds) {
  import_datetime();
  return steal_or_raise(PyDelta_FromDSU(days, seconds, microseconds));
}

py::object new_naive_datetime(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  import_datetime();
  return steal_or_raise(PyDateTime_FromDateAndTime(year, month, day, hour, minute, second, microsecond));
}

}  // namespace tavrin::types
