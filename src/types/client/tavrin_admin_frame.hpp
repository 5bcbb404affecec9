// The call frame of the operator's methods on `Tavrin`: arguments matched and
// converted with the interpreter lock held, then the database work with the
// lock released on the calling thread, then the result converted back.
// Conversions raise TypeError or OverflowError (thrown as
// pybind11::error_already_set); failures of the work keep their mapping.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/gil_release.hpp"

namespace tavrin::types::admin_frame {

// Matches positional and keyword arguments to `names`, the first `required`
// of them required (TypeError for a missing, surplus, unknown or repeated
// one). An absent optional argument, or one given as None, is null.
template <std::size_t N>
std::array<PyObject*, N> match_arguments(PyObject* args, PyObject* kwargs, const char* method,
                                         const std::array<const char*, N>& names, std::size_t required);

std::string str_argument(PyObject* value, const char* name);
std::optional<std::string> optional_str(PyObject* value, const char* name);
std::int64_t job_id_argument(PyObject* value);
std::optional<std::uint64_t> optional_u64(PyObject* value, const char* name);
// Anything that converts to float.
std::optional<double> optional_float(PyObject* value);

PyObject* to_python(bool value);
PyObject* to_python(std::uint64_t value);
PyObject* to_python(const std::vector<std::string>& names);

// work(context) with the lock released, on a share of the client's core that
// may use the database; its result converted.
template <class Work>
PyObject* run(PyObject* self, Work&& work) {
  const std::shared_ptr<client::Client> core = core_of(self);
  core->ensure_usable();
  const std::shared_ptr<context::AppContext> ctx = core->context();
  std::optional<decltype(work(*ctx))> result;
  {
    GilRelease released;
    result.emplace(work(*ctx));
  }
  return to_python(*result);
}

// ---- implementation of the template above

// PyArg_ParseTupleAndKeywords over at most six object arguments.
bool parse_objects(PyObject* args, PyObject* kwargs, const char* method, const char* const* names, std::size_t count,
                   std::size_t required, PyObject** out);

template <std::size_t N>
std::array<PyObject*, N> match_arguments(PyObject* args, PyObject* kwargs, const char* method,
                                         const std::array<const char*, N>& names, std::size_t required) {
  static_assert(N <= 6);
  std::array<PyObject*, N> values{};
  if (!parse_objects(args, kwargs, method, names.data(), N, required, values.data()))
    throw pybind11::error_already_set();
  for (std::size_t i = required; i < N; ++i)
    if (values[i] == Py_None) values[i] = nullptr;
  return values;
}

}  // namespace tavrin::types::admin_frame
