// The start, stop and shutdown handler lists: registration (also as a
// decorator) and the calls of the start and stop handlers. Handlers run from
// a snapshot of their list, so one may register further handlers.
#include <fmt/format.h>

#include "types/support/python_class_support.hpp"
#include "logging/log.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using Handler = client::HandlerKind;

// Any value outside the three named kinds falls past the switch and is also named "shutdown".
const char* name_of(Handler kind) {
  switch (kind) {
    case Handler::Start: return "start";
    case Handler::Stop: return "stop";
    case Handler::Shutdown: break;
  }
  return "shutdown";
}

// Start and stop registrations log at trace level without the handler. A shutdown registration
// logs at debug level with the handler's repr.
void log_registered(Handler kind, PyObject* handler) {
  switch (kind) {
    case Handler::Start: TAVRIN_LOG_TRACE("tavrin::types", "Start handler registered"); return;
    case Handler::Stop: TAVRIN_LOG_TRACE("tavrin::types", "Stop handler registered"); return;
    case Handler::Shutdown: TAVRIN_LOG_DEBUG("tavrin::types", "Shutdown handler: {} registered", repr_text(handler));
  }
}

// Returns the handler itself, so that the method serves as a decorator.
template <Handler kind>
PyObject* register_handler(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    // For example, Handler::Start gives "on_start", the name used in argument errors.
    const std::string method = std::string("on_") + name_of(kind);
    const auto [handler] = match_arguments<1>(args, kwargs, method.c_str(), {"handler"}, 1);
    // A non-callable raises TypeError before anything is appended, so nothing is added to the list
    // for it.
    if (!PyCallable_Check(handler))
      throw py::type_error(fmt::format("Expected a callable object for {} handler", name_of(kind)));
    // Nothing here checks for an earlier registration of the same handler.
    client_of(self).handlers(kind).append(PyRef::borrow(handler));
    log_registered(kind, handler);
    return Py_NewRef(handler);
  });
}

}  // namespace

// Acquires the interpreter lock itself, so it can be called from a thread that does not hold it.
// When a handler fails, the error is logged and the loop moves on to the next handler, so no error
// reaches the caller.
void invoke_handlers(client::Client& core, Handler kind) {
  py::gil_scoped_acquire gil;
  for (const PyRef& handler : core.handlers(kind).snapshot()) {
    // A non-null result is a new reference that nothing uses, so it is dropped at once.
    if (PyObject* result = call_python(handler.get())) {
      Py_DECREF(result);
      continue;
    }
    // The pending Python error is taken as text here, before the next handler is called.
    const std::string error = take_python_error_debug();
    if (kind == Handler::Start)
      TAVRIN_LOG_ERROR("tavrin::types", "Error calling start handler: {}", error);
    else
      TAVRIN_LOG_ERROR("tavrin::types", "Error calling stop handler: {}", error);
  }
}

namespace {

// Only Start and Stop get an invoke method in the table below. Shutdown handlers are registered
// here but not run from this file.
template <Handler kind>
PyObject* invoke_handlers_method(PyObject* self, PyObject*) {
  return types::guarded([&] {
    invoke_handlers(client_of(self), kind);
    Py_RETURN_NONE;
  });
}

// Builds one on_* entry that takes keyword arguments, with its function fixed to the handler kind
// at compile time.
template <Handler kind>
PyMethodDef registration(const char* name, const char* doc) {
  return {name, types::with_keywords(register_handler<kind>),
          METH_VARARGS | METH_KEYWORDS, doc};
}

const PyMethodDef kLifecycleMethods[] = {
    registration<Handler::Start>("on_start", "on_start($self, handler)\n--\n\n"),
    registration<Handler::Stop>("on_stop", "on_stop($self, handler)\n--\n\n"),
    registration<Handler::Shutdown>("on_shutdown", "on_shutdown($self, handler)\n--\n\n"),
    {"invoke_start_handlers", invoke_handlers_method<Handler::Start>, METH_NOARGS, "invoke_start_handlers($self)\n--\n\n"},
    {"invoke_stop_handlers", invoke_handlers_method<Handler::Stop>, METH_NOARGS, "invoke_stop_handlers($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> lifecycle_methods() { return kLifecycleMethods; }

}  // namespace tavrin::types
