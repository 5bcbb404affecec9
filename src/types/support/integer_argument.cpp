/*
 * Converts integer arguments of the client's methods: index_of turns the object into an int
 * through __index__, then each converter checks the range, raising TypeError or OverflowError
 * whose message starts with the argument's name.
 */
#include "types/support/integer_argument.hpp"

#include <pybind11/pybind11.h>

#include <string>

#include "types/support/class_attributes.hpp"
#include "utils/py_ref.hpp"
#include "types/support/python_exception.hpp"

namespace tavrin::types {
namespace {

[[noreturn]] void raise_for_argument(PyObject* type, const char* name, const std::string& message) {
  types::raise_python_error(type, std::string("argument '") + name + "': " + message);
}

// Only a TypeError from PyNumber_Index is renamed; any other error, such as one raised inside a
// custom __index__, propagates as it is.
PyRef index_of(PyObject* value, const char* name) {
  PyRef number = PyRef::steal(PyNumber_Index(value));
  if (!number) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw pybind11::error_already_set();
    PyErr_Clear();
    raise_for_argument(PyExc_TypeError, name,
                       "'" + types::type_qualname(value) + "' object cannot be interpreted as an integer");
  }
  return number;
}

[[noreturn]] void raise_out_of_range(const char* name) {
  raise_for_argument(PyExc_OverflowError, name, "out of range integral type conversion attempted");
}

}  // namespace

std::int64_t bounded_int_argument(PyObject* value, const char* name, std::int64_t min, std::int64_t max) {
  const PyRef number = index_of(value, name);
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  if (result == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  // With min 1 and max 100, 0 fails the range check and 2**64 sets overflow; both raise the same
  // OverflowError.
  if (overflow != 0 || result < min || result > max) raise_out_of_range(name);
  return result;
}

std::uint64_t unsigned_int_argument(PyObject* value, const char* name) {
  const PyRef number = index_of(value, name);
  const unsigned long long result = PyLong_AsUnsignedLongLong(number.get());
  // A negative value raises OverflowError here, which becomes the message naming the argument.
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pybind11::error_already_set();
    PyErr_Clear();
    raise_out_of_range(name);
  }
  return result;
}

}  // namespace tavrin::types
