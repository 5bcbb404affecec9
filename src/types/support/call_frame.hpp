// The call frame of a method written against the CPython API: arguments
// matched and converted with the interpreter lock held (arguments.hpp), then
// the one call with the lock released, then its result converted back.
// Failures are mapped by guarded() (python_errors.hpp), in one place.
//
//   return guarded([&] {
//     const auto [value] = match_arguments<1>(args, kwargs, "retry_failed", {"job_id"}, 1);
//     const std::int64_t job_id = int64_argument(value, "job_id");
//     return released([&] { return admin::retry_failed(ctx, job_id); });
//   });
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "types/support/arguments.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_errors.hpp"

namespace tavrin::types {

PyObject* to_python(bool value);
PyObject* to_python(std::uint64_t value);
PyObject* to_python(std::int64_t value);
PyObject* to_python(const std::vector<std::string>& names);

// work() with the interpreter lock released; its result converted, None for
// a work that returns nothing.
template <class Work>
PyObject* released(Work&& work) {
  using Result = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<Result>) {
    {
      GilRelease unlocked;
      work();
    }
    Py_RETURN_NONE;
  } else {
    std::optional<Result> result;
    {
      GilRelease unlocked;
      result.emplace(work());
    }
    return to_python(*result);
  }
}

}  // namespace tavrin::types
