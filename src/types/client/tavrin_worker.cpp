// The worker's methods on `Tavrin`: its handler lists, the shutdown release and
// the single steps of its dispatch-failure handling, run on the client's own
// worker without its loop; and the interpreter calls the worker loop makes.
#include <cstdint>
#include <limits>

#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/integer_argument.hpp"
#include "types/support/python_class_support.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"
#include "logging/log.hpp"
#include "transitions/release_claimed.hpp"
#include "worker/python_calls.hpp"

namespace tavrin::types {
namespace {

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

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

PyObject* release_claimed_for_shutdown(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"process_id", nullptr};
  PyObject* process_id = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(keywords), &process_id)) return nullptr;
  return guarded([&] {
    const std::int64_t id = bounded_int_argument(process_id, "process_id", kMin, kMax);
    const auto worker = worker_of(self);
    std::uint64_t released = 0;
    with_error_mapping({PyExc_RuntimeError, "release_claimed_for_shutdown failed: "}, [&] {
      GilRelease unlocked;
      released = transitions::release_all_claimed_executions(*worker->context(), id);
    });
    return PyLong_FromUnsignedLongLong(released);
  });
}

PyObject* add_dispatch_retry(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"claimed_id", nullptr};
  PyObject* claimed_id = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(keywords), &claimed_id)) return nullptr;
  return guarded([&] {
    const std::int64_t id = bounded_int_argument(claimed_id, "claimed_id", kMin, kMax);
    const auto worker = worker_of(self);
    with_error_mapping({PyExc_RuntimeError, "_add_dispatch_retry failed: "}, [&] {
      GilRelease unlocked;
      worker->add_dispatch_retry_for_test(id);
    });
    Py_RETURN_NONE;
  });
}

PyObject* fail_claimed_by_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"execution_id", "job_id", "error_msg", nullptr};
  PyObject* execution_id = nullptr;
  PyObject* job_id = nullptr;
  const char* error_msg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOs", const_cast<char**>(keywords), &execution_id, &job_id,
                                   &error_msg))
    return nullptr;
  return guarded([&] {
    const std::int64_t claimed = bounded_int_argument(execution_id, "execution_id", kMin, kMax);
    const std::int64_t job = bounded_int_argument(job_id, "job_id", kMin, kMax);
    const std::string error(error_msg);
    const auto worker = worker_of(self);
    {
      GilRelease unlocked;
      worker->fail_claimed_by_id(claimed, job, error);
    }
    Py_RETURN_NONE;
  });
}

PyObject* delete_claimed_by_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"execution_id", nullptr};
  PyObject* execution_id = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(keywords), &execution_id)) return nullptr;
  return guarded([&] {
    const std::int64_t claimed = bounded_int_argument(execution_id, "execution_id", kMin, kMax);
    const auto worker = worker_of(self);
    {
      GilRelease unlocked;
      worker->delete_claimed_by_id(claimed);
    }
    Py_RETURN_NONE;
  });
}

PyObject* run_dispatch_reconcile_once(PyObject* self, PyObject*) {
  return guarded([&] {
    const auto worker = worker_of(self);
    {
      GilRelease unlocked;
      worker->reconcile_dispatch_retry();
    }
    Py_RETURN_NONE;
  });
}

const PyMethodDef kMethods[] = {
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
    {"_add_dispatch_retry", with_keywords(add_dispatch_retry), METH_VARARGS | METH_KEYWORDS,
     "_add_dispatch_retry($self, claimed_id)\n--\n\n"
     "Load the persisted `claimed_executions` row by id and push it into the\n"
     "dispatch-retry set, simulating a residual whose dispatch-failure requeue\n"
     "also failed. Test-only hook for seeding a reconcile scenario."},
    {"_fail_claimed_by_id", with_keywords(fail_claimed_by_id), METH_VARARGS | METH_KEYWORDS,
     "_fail_claimed_by_id($self, execution_id, job_id, error_msg)\n--\n\n"
     "Drive the private `fail_claimed_by_id` dispatch path (runnable\n"
     "unregistered) for the given claimed_executions id. Test-only hook:\n"
     "asserts the ledger entry is cleared after the claimed row is failed."},
    {"_delete_claimed_by_id", with_keywords(delete_claimed_by_id), METH_VARARGS | METH_KEYWORDS,
     "_delete_claimed_by_id($self, execution_id)\n--\n\n"
     "Drive the private `delete_claimed_by_id` dispatch path (job record is\n"
     "gone) for the given claimed_executions id. Test-only hook: asserts the\n"
     "ledger entry is cleared after the claimed row is dropped."},
    {"_run_dispatch_reconcile_once", run_dispatch_reconcile_once, METH_NOARGS,
     "_run_dispatch_reconcile_once($self)\n--\n\n"
     "Run exactly the dispatch-failure reconcile the maintenance tick runs:\n"
     "drain the dispatch-retry set, retry the requeue, drop the ledger entry\n"
     "for each row that now succeeds, and re-stash the rest. Test-only hook so\n"
     "a regression test can drive the reconcile without the full main loop."},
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
