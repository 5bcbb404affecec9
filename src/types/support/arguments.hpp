// The arguments of a method written against the CPython API: matched, then
// converted, with the interpreter lock held. Conversions raise TypeError or
// OverflowError naming the argument, thrown as pybind11::error_already_set.
//
//   const auto [name, value] = match_arguments<2>(args, kwargs, "method", {"name", "value"}, 1);
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::types {

// Matches positional and keyword arguments to `names`, the first `required`
// of them required (TypeError naming `method` for a missing, surplus,
// unknown or repeated one); the arguments from `keyword_only` on are taken
// by keyword only. An absent optional argument is null, and so is one given
// as None unless `none_is_absent` is false.
template <std::size_t N>
std::array<PyObject*, N> match_arguments(PyObject* args, PyObject* kwargs, const char* method,
                                         const std::array<const char*, N>& names, std::size_t required,
                                         bool none_is_absent = true, std::size_t keyword_only = N);

// A str as text: TypeError "argument '{name}': '{type}' object is not an
// instance of 'str'" (str_argument) or "... object cannot be converted to
// 'str'" (text_argument, the constructor's and the process methods' text).
std::string str_argument(PyObject* value, const char* name);
std::string text_argument(PyObject* value, const char* name);
std::optional<std::string> optional_str(PyObject* value, const char* name);
// Only True and False: a truthy object is no answer to a yes-or-no argument.
bool bool_argument(PyObject* value, const char* name);
// `value` as an integer within [min, max]. Anything without __index__ raises
// TypeError, a value outside the range OverflowError.
std::int64_t bounded_int_argument(PyObject* value, const char* name, std::int64_t min, std::int64_t max);
std::int64_t int64_argument(PyObject* value, const char* name);
std::uint64_t unsigned_int_argument(PyObject* value, const char* name);
std::optional<std::uint64_t> optional_u64(PyObject* value, const char* name);
// Anything that converts to float.
std::optional<double> optional_float(PyObject* value);

// ---- implementation of the template above

// PyArg_ParseTupleAndKeywords over at most six object arguments.
bool parse_objects(PyObject* args, PyObject* kwargs, const char* method, const char* const* names, std::size_t count,
                   std::size_t required, std::size_t keyword_only, PyObject** out);

template <std::size_t N>
std::array<PyObject*, N> match_arguments(PyObject* args, PyObject* kwargs, const char* method,
                                         const std::array<const char*, N>& names, std::size_t required,
                                         bool none_is_absent, std::size_t keyword_only) {
  static_assert(N <= 6);
  std::array<PyObject*, N> values{};
  if (!parse_objects(args, kwargs, method, names.data(), N, required, keyword_only, values.data()))
    throw pybind11::error_already_set();
  for (std::size_t i = required; none_is_absent && i < N; ++i)
    if (values[i] == Py_None) values[i] = nullptr;
  return values;
}

}  // namespace tavrin::types
