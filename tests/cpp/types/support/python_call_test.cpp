#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>
#include <utility>

#include "support/parked_thread.hpp"
#include "support/python_interpreter.hpp"
#include "support/unwind_probe.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Python code that lets go of the interpreter lock and is then refused it:
// CPython ends such a thread with pthread_exit() once shutdown has begun.
PyObject* ended_in_python(PyObject*, PyObject*) {
  PyEval_SaveThread();
  ::pthread_exit(nullptr);
}

PyMethodDef kEndedInPython = {"ended_in_python", ended_in_python, METH_NOARGS, nullptr};

TEST(PythonCallTest, GivesTheResultOrRaises) {
  auto gil = test_support::python();
  const py::object len = py::module_::import("builtins").attr("len");
  EXPECT_EQ(python_call(len, py::make_tuple("abc")).cast<int>(), 3);
  EXPECT_THROW(python_call(len), py::error_already_set);
  EXPECT_EQ(py::reinterpret_steal<py::object>(call_python_method(py::str("a b").ptr(), "split")).cast<py::list>().size(),
            2u);
}

TEST(PythonCallTest, AThreadEndedInsidePythonCodeIsParkedWithItsStackIntact) {
  PyObject* function = nullptr;  // left to the parked thread
  {
    auto gil = test_support::python();
    function = PyCFunction_New(&kEndedInPython, nullptr);
  }
  test_support::ParkedThreadState state;
  std::thread ended([&] {
    test_support::UnwindProbe probe{state.unwound};
    const py::gil_scoped_acquire gil;
    state.asked = true;
    call_python(function);
    state.returned = true;
  });
  test_support::expect_parked(std::move(ended), state);
}

}  // namespace
}  // namespace tavrin::types
