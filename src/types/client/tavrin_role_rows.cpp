// The process rows of this process's own roles, as a supervised child or a
// test reaches them: the worker's registration and the roles' row ids.
#include <optional>

#include "dispatcher/dispatcher.hpp"
#include "scheduler/scheduler.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_supervision_parts.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_errors.hpp"
#include "worker/worker.hpp"

namespace tavrin::types {
namespace {

// Shared by the three current_* getters: an absent id becomes None, any other id becomes a Python
// int.
PyObject* id_or_none(std::optional<std::int64_t> id) {
  if (!id) Py_RETURN_NONE;
  return PyLong_FromLongLong(*id);
}

// The registration the worker loop makes when it starts, but a new row each call.
PyObject* register_worker_process(PyObject* self, PyObject*) {
  // A failure inside the mapped block reaches Python as RuntimeError, with
  // "register_worker_process failed: " in front of the message.
  return types::guarded([&] {
    const std::int64_t id = with_error_mapping({PyExc_RuntimeError, "register_worker_process failed: "}, [&] {
      // The shared pointer keeps the client alive after the interpreter lock is released below.
      const std::shared_ptr<client::Client> core = core_of(self);
      core->ensure_usable();
      // The worker pointer is taken while the lock is still held; only the database registration
      // runs without it.
      const std::shared_ptr<worker::Worker> worker = core->parts().worker;
      GilRelease released;
      // Each call inserts a fresh process row and returns its id, even if one was already
      // registered.
      return worker->register_new_process().id;
    });
    return PyLong_FromLongLong(id);
  });
}

// None until the worker has a process id, as before it has started.
PyObject* current_worker_process_id(PyObject* self, PyObject*) {
  return types::guarded([&] { return id_or_none(client_of(self).parts().worker->process_id()); });
}

PyObject* current_dispatcher_process_id(PyObject* self, PyObject*) {
  return types::guarded([&] { return id_or_none(client_of(self).parts().dispatcher->process_id()); });
}

PyObject* current_scheduler_process_id(PyObject* self, PyObject*) {
  return types::guarded([&] { return id_or_none(client_of(self).parts().scheduler->process_id()); });
}

// Only the first two entries carry a description after the signature line.
const PyMethodDef kRoleRowMethods[] = {
    {"register_worker_process", register_worker_process, METH_NOARGS,
     "register_worker_process($self)\n--\n\nRegister a worker process record and store its id on the worker, the\n"
     "same `on_start` step the real main loop performs. Returns the process\nid."},
    {"current_worker_process_id", current_worker_process_id, METH_NOARGS,
     "current_worker_process_id($self)\n--\n\nReturn the process row id this child's Worker registered after "
     "on_start,\nor None if the worker has not started yet."},
    {"current_dispatcher_process_id", current_dispatcher_process_id, METH_NOARGS,
     "current_dispatcher_process_id($self)\n--\n\n"},
    {"current_scheduler_process_id", current_scheduler_process_id, METH_NOARGS,
     "current_scheduler_process_id($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> role_row_methods() { return kRoleRowMethods; }

}  // namespace tavrin::types
