// Integer arguments of the client's methods, with errors that name the argument.
#pragma once

#include <Python.h>

#include <cstdint>

namespace tavrin::types {

// `value` as an integer within [min, max]. Anything without __index__ raises
// TypeError, a value outside the range OverflowError; both messages begin
// with "argument '{name}': ". Thrown as pybind11::error_already_set.
std::int64_t bounded_int_argument(PyObject* value, const char* name, std::int64_t min, std::int64_t max);
// `value` as an unsigned 64-bit integer, with the same errors.
std::uint64_t unsigned_int_argument(PyObject* value, const char* name);

}  // namespace tavrin::types
