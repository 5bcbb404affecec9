// How this module calls the program's Python code (a job's code, its hooks,
// handlers and keys, the queues the runtime feeds), which may let go of the
// interpreter lock and ask for it again. A thread that the shutting-down
// interpreter refuses the lock to in there is parked in this call (see
// utils/thread_exit.hpp), so none of the caller's frames unwinds and drops its
// Python objects without the lock while the interpreter is torn down.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

namespace tavrin::types {

// callable(*args, **kwargs), `args` a tuple or null for none: the result, or
// null with the Python error set.
PyObject* call_python(PyObject* callable, PyObject* args = nullptr, PyObject* kwargs = nullptr) noexcept;

// object.name(): the result, or null with the Python error set.
PyObject* call_python_method(PyObject* object, const char* name) noexcept;

// The same as call_python, failing with pybind11::error_already_set.
pybind11::object python_call(pybind11::handle callable, pybind11::handle args = {}, pybind11::handle kwargs = {});

// While it lives, keeps the first exit request (KeyboardInterrupt or
// SystemExit, what a signal's handler raises to end the program) that escapes
// a call this thread makes into Python; the call fails as before. Calls that
// the Python code makes back through this module are not watched: that code
// may catch what escapes them. Lives on a thread that holds the interpreter lock.
class ExitRequestWatch {
 public:
  ExitRequestWatch() noexcept;
  ~ExitRequestWatch();
  ExitRequestWatch(const ExitRequestWatch&) = delete;
  ExitRequestWatch& operator=(const ExitRequestWatch&) = delete;

  // On the main thread, where signal handlers run, raises the exit request
  // kept (the same object, with its traceback) as pybind11::error_already_set;
  // elsewhere, or when none was kept, does nothing.
  void raise_on_main_thread() const;

 private:
  friend PyObject* call_python(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept;

  // Keeps the error set now when it is the first exit request of a call made at this watch's depth.
  void note() noexcept;

  ExitRequestWatch* outer_;
  int depth_;
  PyObject* kept_ = nullptr;  // a reference of its own
};

}  // namespace tavrin::types
