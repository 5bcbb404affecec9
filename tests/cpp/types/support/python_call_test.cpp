/*
 * Tests the helpers that call into Python and `ExitRequestWatch`. `python_call` calls a Python
 * object and throws `error_already_set` on failure. While an `ExitRequestWatch` is alive, it keeps
 * the first SystemExit or KeyboardInterrupt that escapes such a call. `raise_on_main_thread`
 * raises it again on the main thread and does nothing elsewhere. A separate test checks, through
 * the `ParkedThreadState` flags, that a thread CPython ends with `pthread_exit()` inside a call is
 * neither returned from nor unwound.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>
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
  // The lock is released first because a thread that ends while holding it would leave other
  // threads unable to get it.
  PyEval_SaveThread();
  ::pthread_exit(nullptr);
}

PyMethodDef kEndedInPython = {"ended_in_python", ended_in_python, METH_NOARGS, nullptr};

TEST(PythonCallTest, GivesTheResultOrRaises) {
  auto gil = test_support::python();
  const py::object len = py::module_::import("builtins").attr("len");
  EXPECT_EQ(python_call(len, py::make_tuple("abc")).cast<int>(), 3);
  EXPECT_THROW(python_call(len), py::error_already_set);
  // `call_python_method` returns a new reference, which is stolen here. "a b".split() gives two
  // items.
  EXPECT_EQ(py::reinterpret_steal<py::object>(call_python_method(py::str("a b").ptr(), "split")).cast<py::list>().size(),
            2u);
}

TEST(PythonCallTest, AThreadEndedInsidePythonCodeIsParkedWithItsStackIntact) {
  // The function is made under the lock and never released, since the thread that calls it ends
  // inside the call.
  PyObject* function = nullptr;  // left to the parked thread
  {
    auto gil = test_support::python();
    function = PyCFunction_New(&kEndedInPython, nullptr);
  }
  test_support::ParkedThreadState state;
  std::thread ended([&] {
    test_support::UnwindProbe probe{state.unwound};
    const py::gil_scoped_acquire gil;
    // `asked` is set just before the call, and `returned` only if `call_python` comes back.
    state.asked = true;
    call_python(function);
    state.returned = true;
  });
  test_support::expect_parked(std::move(ended), state);
}

// Python code as a module of its own: its functions by name.
py::dict python_functions(const char* code) {
  py::dict scope;
  // This gives the code the builtins it raises, such as SystemExit and ValueError, in a namespace
  // of its own.
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(code, scope);
  return scope;
}

// Calls its argument through this module, as a job's step runs its callback.
PyObject* call_back(PyObject*, PyObject* callable) { return call_python(callable); }

PyMethodDef kCallBack = {"call_back", call_back, METH_O, nullptr};

constexpr const char* kRaisers = R"(
def exits():
    raise SystemExit(3)

def interrupted():
    raise KeyboardInterrupt

def generator_exit():
    raise GeneratorExit

def fails():
    raise ValueError("boom")

def catches_what_it_calls_back(call_back):
    try:
        call_back(interrupted)
    except KeyboardInterrupt:
        return "caught"
)";

// The exception that raise_on_main_thread() raises; None when it raises none.
py::object raised_again(const ExitRequestWatch& watch) {
  try {
    // A null result with no exception means the watch had nothing to raise.
    watch.raise_on_main_thread();
  } catch (py::error_already_set& error) {
    return error.value();
  }
  return py::none();
}

TEST(ExitRequestWatchTest, KeepsTheFirstExitRequestAndRaisesItAgainOnTheMainThread) {
  auto gil = test_support::python();
  const py::dict functions = python_functions(kRaisers);
  ExitRequestWatch watch;
  py::object first;
  // SystemExit comes first and KeyboardInterrupt second. The watch raises the first again, as the
  // same object and with its traceback.
  try {
    python_call(functions["exits"]);
  } catch (py::error_already_set& error) {
    EXPECT_TRUE(error.matches(PyExc_SystemExit));
    first = error.value();
  }
  EXPECT_THROW(python_call(functions["interrupted"]), py::error_already_set);
  const py::object again = raised_again(watch);
  EXPECT_TRUE(again.is(first));
  EXPECT_FALSE(again.attr("__traceback__").is_none());
}

TEST(ExitRequestWatchTest, OtherErrorsAndWhatPythonCodeCatchesAreNotKept) {
  auto gil = test_support::python();
  const py::dict functions = python_functions(kRaisers);
  const py::object call_back_function = py::reinterpret_steal<py::object>(PyCFunction_New(&kCallBack, nullptr));
  ExitRequestWatch watch;
  // GeneratorExit and ordinary errors are not exit requests, so they are not kept.
  for (const char* name : {"generator_exit", "fails"}) {
    EXPECT_THROW(python_call(functions[name]), py::error_already_set) << name;
  }
  EXPECT_EQ(python_call(functions["catches_what_it_calls_back"], py::make_tuple(call_back_function)).cast<std::string>(),
            "caught");
  EXPECT_TRUE(raised_again(watch).is_none());
}

TEST(ExitRequestWatchTest, AnotherThreadRaisesNothingAgain) {
  std::optional<py::dict> functions;
  {
    auto gil = test_support::python();
    functions = python_functions(kRaisers);
  }
  // The flag starts as true, so the test fails if the thread never ran its check.
  bool raised_there = true;
  std::thread other([&] {
    // The watch lives on the worker thread, which takes the lock for itself after the main
    // thread's lock scope has ended.
    const py::gil_scoped_acquire gil;
    ExitRequestWatch watch;
    EXPECT_THROW(python_call((*functions)["exits"]), py::error_already_set);
    raised_there = !raised_again(watch).is_none();
  });
  other.join();
  EXPECT_FALSE(raised_there);
  // The dict is destroyed while the lock is held, because freeing Python objects needs it.
  auto gil = test_support::python();
  functions.reset();
}

}  // namespace
}  // namespace tavrin::types
