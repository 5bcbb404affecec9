// quiet() and graceful_shutdown(): the two ways a process winds down, both
// through the context's tokens. The signal handler calls them by name.
#include <unistd.h>

#include "logging/log.hpp"
#include "logging/logger.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_call.hpp"

namespace tavrin::types {
namespace {

PyObject* quiet(PyObject* self, PyObject*) {
  client_of(self).quiet();
  Py_RETURN_NONE;
}

// Called with the interpreter lock held; a failing handler does not stop the next.
void invoke_shutdown_handlers(client::Client& core) {
  for (const PyRef& handler : core.handlers(client::HandlerKind::Shutdown).snapshot()) {
    TAVRIN_LOG_DEBUG("tavrin::types", "Invoke shutdown handler: {}", repr_text(handler.get()));
    if (PyObject* result = call_python(handler.get())) {
      Py_DECREF(result);
      continue;
    }
    const std::string error = take_python_error_debug();
    TAVRIN_LOG_ERROR("tavrin::types", "Error calling shutdown handler: {}", error);
  }
}

// What the interpreter's own exit would have done before _exit skips it: the
// atexit functions (the logging module's shutdown, an application's flushes)
// and the standard streams' buffers. Python reports a failing function itself.
void run_python_exit_steps() {
  if (PyObject* atexit = PyImport_ImportModule("atexit")) {
    if (PyObject* result = PyObject_CallMethod(atexit, "_run_exitfuncs", nullptr)) Py_DECREF(result);
    Py_DECREF(atexit);
  }
  PyErr_Clear();
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (stream && stream != Py_None) {
      if (PyObject* result = PyObject_CallMethod(stream, "flush", nullptr)) Py_DECREF(result);
    }
    PyErr_Clear();
  }
}

PyObject* graceful_shutdown(PyObject* self, PyObject*) {
  return types::guarded([&]() -> PyObject* {
    TAVRIN_LOG_INFO("tavrin::types", "Graceful shutdown initiated");
    const std::shared_ptr<client::Client> core = core_of(self);
    invoke_handlers(*core, client::HandlerKind::Stop);
    invoke_shutdown_handlers(*core);
    {
      GilRelease released;
      core->wait_for_shutdown();
    }
    run_python_exit_steps();
    // No static destructor may race the runtime's threads.
    logging::flush();
    ::_exit(0);
  });
}

const PyMethodDef kShutdownMethods[] = {
    {"quiet", quiet, METH_NOARGS, "quiet($self)\n--\n\n"},
    {"graceful_shutdown", graceful_shutdown, METH_NOARGS, "graceful_shutdown($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> shutdown_methods() { return kShutdownMethods; }

}  // namespace tavrin::types
