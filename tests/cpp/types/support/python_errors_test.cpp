/*
 * Tests how C++ failures become Python exceptions. `set_current_error` sets the pending Python
 * error from the exception being handled. `with_error_mapping` runs a callable and throws its
 * failures as Python errors. `guarded` wraps a slot so that it returns null with an error set.
 * `python_exception` builds an exception object without raising it. One table of `ErrorMapping`
 * cases drives both `set_current_error` and `with_error_mapping`, so the two functions must agree
 * on every case.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "error/error.hpp"
#include "support/python_interpreter.hpp"
#include "support/unwind_probe.hpp"
#include "types/support/python_errors.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// "RuntimeError: text", as the Python error is seen.
std::string seen(const py::error_already_set& error) {
  return py::str(error.type().attr("__name__")).cast<std::string>() + ": " + py::str(error.value()).cast<std::string>();
}

std::string seen_pending() {
  // pybind11's default constructor fetches the pending error and clears it, which leaves the
  // indicator empty for the next case.
  py::error_already_set error;
  return seen(error);
}

struct MappingCase {
  const char* name;
  std::function<void()> fail;
  ErrorMapping mapping;
  std::string python;  // the exception Python sees
};

std::vector<MappingCase> cases() {
  // The database error is built once and captured by copy in the cases that throw it.
  const db::DbError refused(db::ErrorKind::ConnectFailed, "refused");
  return {
      {"TavrinError by default", [] { throw TavrinError::runtime("stopped"); }, {}, "RuntimeError: Runtime error: stopped"},
      {"TavrinError in its debug form", [] { throw TavrinError::runtime("stopped"); },
       {.prefix = "Failed to get runnable: ", .text = ErrorText::Debug},
       "RuntimeError: Failed to get runnable: Runtime(\"stopped\")"},
      {"database TavrinError with a chosen type", [=] { throw TavrinError::database(refused); },
       {.type = PyExc_ConnectionError, .prefix = "Database connection failed: "},
       "ConnectionError: Database connection failed: Database error: refused"},
      {"kind picks ValueError", [] { throw TavrinError::invalid_argument("worker_threads must be >= 1"); }, {},
       "ValueError: worker_threads must be >= 1"},
      {"kind picks ConnectionError", [] { throw TavrinError::connection_failed("Database connection failed: x"); }, {},
       "ConnectionError: Database connection failed: x"},
      {"kind picks IndexError", [] { throw TavrinError::out_of_range("slot 3 out of range"); }, {},
       "IndexError: slot 3 out of range"},
      {"Generic is a RuntimeError as it reads", [] { throw TavrinError::generic("Tavrin client is closed"); }, {},
       "RuntimeError: Tavrin client is closed"},
      {"the call site's type wins over the kind", [] { throw TavrinError::invalid_argument("bad"); },
       {.type = PyExc_ImportError}, "ImportError: bad"},
      {"kind with a prefix and the debug form", [] { throw TavrinError::out_of_range("slot 3"); },
       {.prefix = "Error: ", .text = ErrorText::Debug}, "IndexError: Error: OutOfRange(\"slot 3\")"},
      {"DbError keeps its own text", [=] { throw refused; },
       {.type = PyExc_ConnectionError, .prefix = "Database connection failed: "},
       "ConnectionError: Database connection failed: refused"},
      {"DbError has no debug form of its own", [=] { throw refused; }, {.text = ErrorText::Debug},
       "RuntimeError: refused"},
      {"any std::exception", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       {.prefix = "Failed to build runtime: "},
       std::string("RuntimeError: Failed to build runtime: ") +
           std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what()},
      {"Python error stays", [] {
         PyErr_SetString(PyExc_LookupError, "missing");
         throw py::error_already_set();
       },
       {.type = PyExc_ConnectionError, .prefix = "ignored: "}, "LookupError: missing"},
      {"pybind11 builtin exception stays", [] { throw py::value_error("bad value"); },
       {.type = PyExc_ConnectionError, .prefix = "ignored: "}, "ValueError: bad value"},
      {"out of memory", [] { throw std::bad_alloc(); }, {.prefix = "ignored: "}, "MemoryError: "},
      {"not an exception class", [] { throw 7; }, {.prefix = "boom: "}, "RuntimeError: boom: unknown error"},
  };
}

TEST(PythonErrorsTest, SetCurrentError) {
  auto gil = test_support::python();
  for (const MappingCase& c : cases()) {
    try {
      c.fail();
    } catch (...) {
      // This call must sit inside the catch block, because it reads the exception currently being
      // handled.
      set_current_error(c.mapping);
    }
    ASSERT_TRUE(PyErr_Occurred()) << c.name;
    EXPECT_EQ(seen_pending(), c.python) << c.name;
  }
}

TEST(PythonErrorsTest, WithErrorMappingThrowsPythonErrors) {
  auto gil = test_support::python();
  for (const MappingCase& c : cases()) {
    try {
      with_error_mapping(c.mapping, c.fail);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (py::error_already_set& error) {
      EXPECT_EQ(seen(error), c.python) << c.name;
    } catch (const py::builtin_exception& error) {
      // `set_error` makes the builtin exception pending, so it can be read like the other cases.
      error.set_error();
      EXPECT_EQ(seen_pending(), c.python) << c.name;
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(std::string(c.name), "out of memory");
    }
  }
}

TEST(PythonErrorsTest, WithErrorMappingGivesTheResult) {
  auto gil = test_support::python();
  EXPECT_EQ(with_error_mapping({}, [] { return 5; }), 5);
}

TEST(PythonErrorsTest, GuardedSlotsReturnNullWithTheDefaultMapping) {
  auto gil = test_support::python();
  // With the default mapping, a `TavrinError` becomes a RuntimeError carrying its display text.
  EXPECT_EQ(guarded([]() -> PyObject* { throw TavrinError::job_class_not_registered("Mailer"); }), nullptr);
  EXPECT_EQ(seen_pending(), "RuntimeError: Job class not registered: Mailer");
  // `Py_RETURN_TRUE` returns a new reference to True, which the test owns and releases.
  PyObject* result = guarded([] { Py_RETURN_TRUE; });
  EXPECT_EQ(result, Py_True);
  Py_XDECREF(result);
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(PythonErrorsTest, ExceptionObjectsAreMadeWithoutRaising) {
  auto gil = test_support::python();
  const py::object error = python_exception(TavrinError::runtime("stopped"), {.prefix = "Error: ", .text = ErrorText::Debug});
  // The exception object is built, not raised, so no error is pending.
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_TRUE(PyObject_IsInstance(error.ptr(), PyExc_RuntimeError));
  EXPECT_EQ(py::str(error).cast<std::string>(), "Error: Runtime(\"stopped\")");
}

TEST(PythonErrorsTest, ExceptionObjectsTakeTheTypeOfTheKind) {
  auto gil = test_support::python();
  const py::object error = python_exception(TavrinError::connection_failed("Database connection failed: x"));
  EXPECT_TRUE(PyObject_IsInstance(error.ptr(), PyExc_ConnectionError));
  EXPECT_EQ(py::str(error).cast<std::string>(), "Database connection failed: x");
}

// pthread_exit() is how CPython ends a thread that asks for the interpreter
// lock once shutdown has begun: no mapping may catch that unwinding.
TEST(PythonErrorsTest, TheUnwindingOfAnEndingThreadPassesThrough) {
  // Each mapping runs a body that ends the thread. The flags show the thread unwound through the
  // mapping and never returned.
  const std::function<void(const std::function<void()>&)> mappings[] = {
      [](const std::function<void()>& body) {
        guarded([&]() -> PyObject* {
          body();
          return nullptr;
        });
      },
      [](const std::function<void()>& body) { with_error_mapping({.prefix = "ignored: "}, body); },
  };
  for (const auto& mapping : mappings) {
    std::atomic<bool> unwound{false};
    std::atomic<bool> returned{false};
    std::thread ending([&] {
      test_support::UnwindProbe probe{unwound};
      // On glibc, `pthread_exit` unwinds with a forced-unwind exception. A `catch (...)` that does
      // not rethrow it would stop the unwinding.
      mapping([] { ::pthread_exit(nullptr); });
      returned = true;
    });
    ending.join();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(returned);
  }
}

}  // namespace
}  // namespace tavrin::types
