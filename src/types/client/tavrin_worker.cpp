// The worker's methods on `Tavrin`: its handler lists and the shutdown release,
// run on the client's own worker without its loop; and the interpreter calls
// the worker loop makes.
#include <cstdint>

#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_class_support.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"
#include "logging/log.hpp"
#include "transitions/release_claimed.hpp"
#include "worker/python_calls.hpp"
#include "types/support/python_call.hpp"

namespace tavrin::types {
namespace {

// The worker is looked up through core_of(self) on every call.
std::shared_ptr<worker::Worker> worker_of(PyObject* self) { return core_of(self)->parts().worker; }

template <worker::HandlerEvent event>
PyObject* register_worker_handler(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The template parameter chooses both the log word and the method name that argument errors
  // report, so one body serves on_worker_start and on_worker_stop.
  const char* kind = event == worker::HandlerEvent::Start ? "start" : "stop";
  return guarded([&] {
    const auto [handler] = match_arguments<1>(
        args, kwargs, event == worker::HandlerEvent::Start ? "on_worker_start" : "on_worker_stop", {"handler"}, 1);
    // Only callability is checked at registration; an error the handler raises later is returned
    // as text by call_no_args below.
    if (!PyCallable_Check(handler))
      throw pybind11::type_error(fmt::format("Expected a callable object for worker {} handler", kind));
    const auto worker = worker_of(self);
    auto& list = event == worker::HandlerEvent::Start ? worker->start_handlers() : worker->stop_handlers();
    // Handlers are appended, so registering the same callable twice keeps both entries.
    list.append(PyRef::borrow(handler));
    TAVRIN_LOG_DEBUG("tavrin::worker", "Worker {} handler: {} registered", kind, str_text(handler));
    Py_RETURN_NONE;
  });
}

PyObject* release_claimed_for_shutdown(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [process_id] = match_arguments<1>(args, kwargs, "release_claimed_for_shutdown", {"process_id"}, 1);
    const std::int64_t id = int64_argument(process_id, "process_id");
    const auto worker = worker_of(self);
    return with_error_mapping({PyExc_RuntimeError, "release_claimed_for_shutdown failed: "}, [&] {
      return released([&] {
        // The worker's context and exclusive owner are passed along with the process id; the
        // release's result becomes the Python return value, and a failure becomes RuntimeError
        // with the prefix above.
        return transitions::release_all_claimed_executions(*worker->context(), *worker->exclusive_owner(), id);
      });
    });
  });
}

const PyMethodDef kWorkerMethods[] = {
    {"on_worker_start", with_keywords(register_worker_handler<worker::HandlerEvent::Start>),
     METH_VARARGS | METH_KEYWORDS, "on_worker_start($self, handler)\n--\n\n"},
    {"on_worker_stop", with_keywords(register_worker_handler<worker::HandlerEvent::Stop>),
     METH_VARARGS | METH_KEYWORDS, "on_worker_stop($self, handler)\n--\n\n"},
    {"release_claimed_for_shutdown", with_keywords(release_claimed_for_shutdown), METH_VARARGS | METH_KEYWORDS,
     "release_claimed_for_shutdown($self, process_id)\n--\n\n"
     "Run the graceful-shutdown release path (`release_all_claimed_executions`)\n"
     "for the given process id and return how many claimed jobs were released\n"
     "back to ready. Test-only hook: exercises the shutdown release without\n"
     "the full main loop / SIGTERM dance so a regression test can assert that\n"
     "a job currently inside perform() is NOT released."},
};

// Both run on the runtime's threads; once the interpreter is gone they call nothing.
std::optional<std::string> call_no_args(const PyRef& handler) {
  const InterpreterLock gil;
  // When the lock cannot be taken the handler is skipped and nullopt is returned, which is the
  // same result a successful call gives.
  if (!gil.held()) return std::nullopt;
  if (PyObject* result = call_python(handler.get())) {
    Py_DECREF(result);
    return std::nullopt;
  }
  // On failure the pending Python error is taken and its text returned to the worker.
  return take_python_error_debug();
}

std::uint64_t thread_ident() {
  const InterpreterLock gil;
  std::uint64_t ident = 0;
  if (!gil.held()) return ident;
  if (PyObject* threading = PyImport_ImportModule("threading")) {
    if (PyObject* value = PyObject_CallMethod(threading, "get_ident", nullptr)) {
      // An ident that does not fit sets a Python error, and the check below turns that into 0.
      ident = PyLong_AsUnsignedLongLong(value);
      Py_DECREF(value);
    }
    Py_DECREF(threading);
  }
  // Any error from the import, the call or the conversion is cleared and reported as 0, so 0 also
  // stands for an ident that could not be read.
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return 0;
  }
  return ident;
}

}  // namespace

std::span<const PyMethodDef> worker_methods() { return kWorkerMethods; }

void install_worker_python_calls() {
  // Hands both functions to the worker module by field name, so the worker can reach Python
  // through them from its own threads.
  worker::install_python_calls({.call_no_args = call_no_args, .thread_ident = thread_ident});
}

}  // namespace tavrin::types
