/*
 * Checks and converts the arguments of the CPython-API methods: parse_objects builds a PyArg
 * format from what match_arguments passes, and the converters then turn each borrowed object into
 * a C++ value. Failures become Python exceptions naming the argument, while other errors, such as
 * one raised by an object's own __index__, pass through unchanged.
 */
#include "types/support/arguments.hpp"

#include <limits>
#include <vector>

#include "types/support/class_attributes.hpp"
#include "types/support/python_exception.hpp"
#include "utils/py_ref.hpp"

namespace tavrin::types {
namespace {

[[noreturn]] void raise_for_argument(PyObject* type, const char* name, const std::string& message) {
  raise_python_error(type, std::string("argument '") + name + "': " + message);
}

// PyNumber_Index takes an int, a bool or anything with __index__ and returns a new reference; only
// its TypeError is replaced by one naming the argument.
PyRef index_of(PyObject* value, const char* name) {
  PyRef number = PyRef::steal(PyNumber_Index(value));
  if (!number) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw pybind11::error_already_set();
    PyErr_Clear();
    raise_for_argument(PyExc_TypeError, name,
                       "'" + type_qualname(value) + "' object cannot be interpreted as an integer");
  }
  return number;
}

[[noreturn]] void raise_out_of_range(const char* name) {
  raise_for_argument(PyExc_OverflowError, name, "out of range integral type conversion attempted");
}

}  // namespace

bool parse_objects(PyObject* args, PyObject* kwargs, const char* method, const char* const* names, std::size_t count,
                   std::size_t required, std::size_t keyword_only, PyObject** out) {
  // PyArg_VaParseTupleAndKeywords takes a va_list, so the pointers are
  // handed over through one of at most six slots.
  std::string format;
  // There is one 'O' per name, with '|' before the first optional one and '$' before the first
  // keyword-only one; for three names, required 1 and keyword_only 2 this gives "O|O$O:method",
  // and with keyword_only equal to count no '$' appears.
  for (std::size_t i = 0; i < count; ++i) {
    if (i == required) format += '|';
    if (i == keyword_only) format += '$';
    format += 'O';
  }
  format += std::string(":") + method;
  std::vector<char*> keywords;
  for (std::size_t i = 0; i < count; ++i) keywords.push_back(const_cast<char*>(names[i]));
  keywords.push_back(nullptr);
  std::array<PyObject**, 6> slots{};
  // Slots past count stay null and are never read, since the format asks for only count objects;
  // an absent optional argument leaves its out entry untouched, so out must start zeroed.
  for (std::size_t i = 0; i < count; ++i) slots[i] = &out[i];
  return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), slots[0], slots[1], slots[2],
                                     slots[3], slots[4], slots[5]) != 0;
}

std::string str_argument(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value))
    raise_for_argument(PyExc_TypeError, name, "'" + type_qualname(value) + "' object is not an instance of 'str'");
  return str_text(value);
}

std::string text_argument(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value))
    raise_for_argument(PyExc_TypeError, name, "'" + type_qualname(value) + "' object cannot be converted to 'str'");
  return str_text(value);
}

std::optional<std::string> optional_str(PyObject* value, const char* name) {
  if (!value) return std::nullopt;
  return str_argument(value, name);
}

bool bool_argument(PyObject* value, const char* name) {
  if (!PyBool_Check(value))
    raise_for_argument(PyExc_TypeError, name, "'" + type_qualname(value) + "' object is not a bool");
  return value == Py_True;
}

std::int64_t bounded_int_argument(PyObject* value, const char* name, std::int64_t min, std::int64_t max) {
  const PyRef number = index_of(value, name);
  int overflow = 0;
  // Outside long long this returns -1 with overflow set and no error, so only -1 with an error is
  // a failure; with min 0 and max 10, both 11 and 2**70 raise OverflowError.
  const long long result = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  if (result == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  if (overflow != 0 || result < min || result > max) raise_out_of_range(name);
  return result;
}

std::int64_t int64_argument(PyObject* value, const char* name) {
  return bounded_int_argument(value, name, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max());
}

std::uint64_t unsigned_int_argument(PyObject* value, const char* name) {
  const PyRef number = index_of(value, name);
  const unsigned long long result = PyLong_AsUnsignedLongLong(number.get());
  // 2**64-1 also comes back as -1 here, so only a set error marks failure; a negative value or one
  // of 2**64 or more becomes the OverflowError naming the argument.
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pybind11::error_already_set();
    PyErr_Clear();
    raise_out_of_range(name);
  }
  return result;
}

std::optional<std::uint64_t> optional_u64(PyObject* value, const char* name) {
  if (!value) return std::nullopt;
  return unsigned_int_argument(value, name);
}

std::optional<double> optional_float(PyObject* value) {
  if (!value) return std::nullopt;
  const double result = PyFloat_AsDouble(value);
  // -1.0 is a valid result, hence the error check; a TypeError from a non-number propagates
  // without the argument's name.
  if (result == -1.0 && PyErr_Occurred()) throw pybind11::error_already_set();
  return result;
}

}  // namespace tavrin::types
