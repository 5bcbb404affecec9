// The datetime module's C API. datetime.h gives every file that includes it a
// pointer of its own, which its macros only work through once that file has
// imported the module; so this is the one file that includes it, and the rest
// of the binding goes through these functions. Needs the interpreter lock; a
// failed import of the module throws pybind11::error_already_set.
#pragma once

#include <Python.h>
#include <pybind11/pytypes.h>

#include <cstdint>
#include <optional>

namespace tavrin::types {

// A timedelta as Python keeps it: the seconds 0 to 86399, the microseconds 0
// to 999999, and the days carrying the sign.
struct TimedeltaParts {
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  std::int64_t microseconds = 0;
};

// The parts of a datetime.timedelta (a subclass's too); empty for anything else.
std::optional<TimedeltaParts> timedelta_parts(PyObject* obj);

// A new datetime.timedelta, normalised as its constructor does it.
pybind11::object new_timedelta(int days, int seconds, int microseconds);

// A new naive datetime.datetime; the fields as the datetime constructor takes them.
pybind11::object new_naive_datetime(int year, int month, int day, int hour, int minute, int second, int microsecond);

}  // namespace tavrin::types
