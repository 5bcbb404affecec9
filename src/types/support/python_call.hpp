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

}  // namespace tavrin::types
