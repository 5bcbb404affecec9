/*
 * Converts the arguments and results of `Tavrin`'s operator methods between Python objects and C++
 * values. parse_objects sits under the match_arguments template: it builds a PyArg format and
 * keyword list, so the argument rules are enforced by CPython itself. The converters take the
 * objects match_arguments hands back, where null means absent, and raise TypeError or
 * OverflowError naming the argument. The to_python overloads return new references for run() to
 * hand back to Python.
 */
#include "types/client/tavrin_admin_frame.hpp"

#include <limits>
#include <vector>

#include "types/support/integer_argument.hpp"
#include "types/support/python_exception.hpp"
#include "utils/py_ref.hpp"

namespace tavrin::types::admin_frame {
namespace {

// Prefixes the argument name, giving messages such as "argument 'queue': ..." with the given
// exception type.
[[noreturn]] void raise_for(PyObject* type, const char* name, const std::string& message) {
  raise_python_error(type, std::string("argument '") + name + "': " + message);
}

}  // namespace

bool parse_objects(PyObject* args, PyObject* kwargs, const char* method, const char* const* names, std::size_t count,
                   std::size_t required, PyObject** out) {
  // PyArg_VaParseTupleAndKeywords takes a va_list, so the pointers are
  // handed over through one of at most six slots.
  std::string format(required, 'O');
  if (count > required) format += '|' + std::string(count - required, 'O');
  format += std::string(":") + method;
  std::vector<char*> keywords;
  // CPython wants a null-terminated char* array; the names are only read, so the const_cast is
  // harmless.
  for (std::size_t i = 0; i < count; ++i) keywords.push_back(const_cast<char*>(names[i]));
  keywords.push_back(nullptr);
  // Slots past `count` stay null; CPython reads only as many as the format asks for.
  std::array<PyObject**, 6> slots{};
  for (std::size_t i = 0; i < count; ++i) slots[i] = &out[i];
  return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), slots[0], slots[1], slots[2],
                                     slots[3], slots[4], slots[5]) != 0;
}

std::string str_argument(PyObject* value, const char* name) {
  // Only str and its subclasses pass; bytes or an int raise TypeError naming the argument.
  if (!PyUnicode_Check(value))
    raise_for(PyExc_TypeError, name, "'" + type_qualname(value) + "' object is not an instance of 'str'");
  return str_text(value);
}

std::optional<std::string> optional_str(PyObject* value, const char* name) {
  if (!value) return std::nullopt;
  return str_argument(value, name);
}

// Accepts the full signed 64-bit range; range and type checks are left to bounded_int_argument.
std::int64_t job_id_argument(PyObject* value) {
  return bounded_int_argument(value, "job_id", std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max());
}

std::optional<std::uint64_t> optional_u64(PyObject* value, const char* name) {
  if (!value) return std::nullopt;
  // PyNumber_Index accepts int and anything with __index__, but rejects float.
  const PyRef number = PyRef::steal(PyNumber_Index(value));
  if (!number) {
    // Only a TypeError is replaced by the named message; any other error propagates as raised.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw pybind11::error_already_set();
    PyErr_Clear();
    raise_for(PyExc_TypeError, name, "'" + type_qualname(value) + "' object cannot be interpreted as an integer");
  }
  const unsigned long long result = PyLong_AsUnsignedLongLong(number.get());
  // -1 is also the failure value, so PyErr_Occurred tells them apart; a negative input such as -5
  // fails here as OverflowError.
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pybind11::error_already_set();
    PyErr_Clear();
    raise_for(PyExc_OverflowError, name, "out of range integral type conversion attempted");
  }
  return result;
}

std::optional<double> optional_float(PyObject* value) {
  if (!value) return std::nullopt;
  const double result = PyFloat_AsDouble(value);
  // A genuine -1.0 is told apart from failure by checking for a pending error.
  if (result == -1.0 && PyErr_Occurred()) throw pybind11::error_already_set();
  return result;
}

PyObject* to_python(bool value) { return PyBool_FromLong(value); }

PyObject* to_python(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyObject* to_python(const std::vector<std::string>& names) {
  pybind11::list list;
  for (const auto& name : names) list.append(pybind11::str(name));
  // release() hands the list's reference to the caller without a decref.
  return list.release().ptr();
}

}  // namespace tavrin::types::admin_frame
