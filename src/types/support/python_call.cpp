#include "types/support/python_call.hpp"

#include <utility>

#include "utils/thread_exit.hpp"

namespace tavrin::types {
namespace {

thread_local ExitRequestWatch* watching = nullptr;
// How many calls into Python this thread is inside.
thread_local int calls_in = 0;

// GeneratorExit and the other BaseExceptions stay the errors of the code that raised them.
bool exit_request_set() {
  return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit);
}

}  // namespace

PyObject* call_python(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept {
  ++calls_in;
  PyObject* result = utils::parked_if_interpreter_ends([&] {
    return args ? PyObject_Call(callable, args, kwargs) : PyObject_VectorcallDict(callable, nullptr, 0, kwargs);
  });
  --calls_in;
  if (!result && watching) watching->note();
  return result;
}

PyObject* call_python_method(PyObject* object, const char* name) noexcept {
  PyObject* method = PyObject_GetAttrString(object, name);
  if (!method) return nullptr;
  PyObject* result = call_python(method);
  Py_DECREF(method);
  return result;
}

pybind11::object python_call(pybind11::handle callable, pybind11::handle args, pybind11::handle kwargs) {
  PyObject* result = call_python(callable.ptr(), args.ptr(), kwargs.ptr());
  if (!result) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(result);
}

ExitRequestWatch::ExitRequestWatch() noexcept : outer_(std::exchange(watching, this)), depth_(calls_in) {}

ExitRequestWatch::~ExitRequestWatch() {
  watching = outer_;
  Py_XDECREF(kept_);
}

void ExitRequestWatch::note() noexcept {
  if (kept_ || calls_in != depth_ || !exit_request_set()) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value) {
    // The exception carries its frames from here on, as when Python code catches it.
    if (traceback) PyException_SetTraceback(value, traceback);
    kept_ = Py_NewRef(value);
  }
  PyErr_Restore(type, value, traceback);
}

void ExitRequestWatch::raise_on_main_thread() const {
  // The main thread of the main interpreter: the one thread that signal handlers run on.
  if (!kept_ || !_PyOS_IsMainThread()) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(kept_)), kept_);
  throw pybind11::error_already_set();
}

}  // namespace tavrin::types
