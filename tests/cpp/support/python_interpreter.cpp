#include "support/python_interpreter.hpp"

#include <mutex>

namespace tavrin::test_support {

pybind11::gil_scoped_acquire python() {
  static std::once_flag started;
  std::call_once(started, [] {
    pybind11::initialize_interpreter();
    // Released at once, so that any thread can take the lock, as in an extension module.
    PyEval_SaveThread();
  });
  return pybind11::gil_scoped_acquire();
}

}  // namespace tavrin::test_support
