// The worker's methods on `Tavrin`, and the interpreter calls the worker loop
// makes.
#include <cstdint>

#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/python_class_support.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"
#include "logging/log.hpp"
#include "worker/python_calls.hpp"

namespace tavrin::types {
namespace {

std::shared_ptr<worker::Worker> worker_of(PyObject* self) { return core_of(self)->parts().worker; }

// Returns the handler, so that the method serves as a decorator.
template <worker::HandlerEvent event>
PyObject* register_worker_handler(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"handler", nullptr};
  PyObject* handler = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(keywords), &handler)) return nullptr;
  return guarded([&] {
    const char* kind = event == worker::HandlerEvent::Start ? "start" : "stop";
    if (!PyCallable_Check(handler))
      throw pybind11::type_error(fmt::format("Expected a callable object for worker {} handler", kind));
    const auto worker = worker_of(self);
    auto& list = event == worker::HandlerEvent::Start ? worker->start_handlers() : worker->stop_handlers();
    list.append(PyRef::borrow(handler));
    TAVRIN_LOG_DEBUG("tavrin::worker", "Worker {} handler: {} registered", kind, str_text(handler));
    return Py_NewRef(handler);
  });
}

const PyMethodDef kMethods[] = {
    {"on_worker_start", with_keywords(register_worker_handler<worker::HandlerEvent::Start>),
     METH_VARARGS | METH_KEYWORDS, "on_worker_start($self, handler)\n--\n\n"},
    {"on_worker_stop", with_keywords(register_worker_handler<worker::HandlerEvent::Stop>),
     METH_VARARGS | METH_KEYWORDS, "on_worker_stop($self, handler)\n--\n\n"},
};

std::optional<std::string> call_no_args(const PyRef& handler) {
  pybind11::gil_scoped_acquire gil;
  if (PyObject* result = PyObject_CallNoArgs(handler.get())) {
    Py_DECREF(result);
    return std::nullopt;
  }
  return take_python_error_debug();
}

std::uint64_t thread_ident() {
  pybind11::gil_scoped_acquire gil;
  std::uint64_t ident = 0;
  if (PyObject* threading = PyImport_ImportModule("threading")) {
    if (PyObject* value = PyObject_CallMethod(threading, "get_ident", nullptr)) {
      ident = PyLong_AsUnsignedLongLong(value);
      Py_DECREF(value);
    }
    Py_DECREF(threading);
  }
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return 0;
  }
  return ident;
}

}  // namespace

std::span<const PyMethodDef> worker_methods() { return kMethods; }

void install_worker_python_calls() {
  worker::install_python_calls({.call_no_args = call_no_args, .thread_ident = thread_ident});
}

}  // namespace tavrin::types
