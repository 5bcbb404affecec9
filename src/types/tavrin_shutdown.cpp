// quiet() and graceful_shutdown(): the two ways a process winds down, both
// through the context's tokens. The signal handler calls them by name.
#include <unistd.h>

#include "types/support/python_class_support.hpp"
#include "logging/log.hpp"
#include "logging/logger.hpp"
#include "types/python_error_debug.hpp"
#include "types/shutdown_wait.hpp"
#include "types/tavrin_client.hpp"
#include "types/tavrin_methods.hpp"

namespace tavrin::types {
namespace {

PyObject* quiet(PyObject* self, PyObject*) {
  const runtime::CancellationToken& token = client_of(self).ctx->quiet_token;
  if (!token.is_cancelled()) {
    TAVRIN_LOG_INFO("tavrin::types", "Tavrin entering quiet mode (worker stops claiming new jobs)");
    token.cancel();
  }
  Py_RETURN_NONE;
}

// Called with the interpreter lock held; a failing handler does not stop the next.
void invoke_shutdown_handlers(const worker::HandlerList& handlers) {
  for (const PyRef& handler : handlers.snapshot()) {
    TAVRIN_LOG_DEBUG("tavrin::types", "Invoke shutdown handler: {}", repr_text(handler.get()));
    if (PyObject* result = PyObject_CallNoArgs(handler.get())) {
      Py_DECREF(result);
      continue;
    }
    TAVRIN_LOG_ERROR("tavrin::types", "Error calling shutdown handler: {}", take_python_error_debug());
  }
}

PyObject* graceful_shutdown(PyObject* self, PyObject*) {
  return types::guarded([&]() -> PyObject* {
    TAVRIN_LOG_INFO("tavrin::types", "Graceful shutdown initiated");
    const PyTavrin& client = client_of(self);
    client.invoke_stop_handlers();
    invoke_shutdown_handlers(*client.shutdown_handlers);

    // A client inherited through fork() has no task and no loop in this
    // process: the parent's are not ours to stop or wait for.
    if (!client.inherited()) {
      const std::shared_ptr<context::AppContext> ctx = client.ctx;
      const std::shared_ptr<TaskList> tasks = client.task_handles;
      ctx->shutdown_token.cancel();
      pybind11::gil_scoped_release release;
      wait_for_tasks(*tasks, ctx->force_quit_token, ctx->settings.shutdown_timeout.to_chrono());
    }
    // No static destructor may race the runtime's threads.
    logging::flush();
    ::_exit(0);
  });
}

const PyMethodDef kMethods[] = {
    {"quiet", quiet, METH_NOARGS, "quiet($self)\n--\n\n"},
    {"graceful_shutdown", graceful_shutdown, METH_NOARGS, "graceful_shutdown($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> shutdown_methods() { return kMethods; }

}  // namespace tavrin::types
