// What a process knows about its own place: the supervisor it watches, the
// threads it runs with and whether it is winding down.
#include "types/support/python_class_support.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"

namespace tavrin::types {
namespace {

// Gives a shared pointer to the client's context, so the context stays alive while each getter
// below reads its settings or tokens.
std::shared_ptr<const context::AppContext> context_of(PyObject* self) { return client_of(self).context(); }

// Hands the call to the client and returns None; anything the client does with the parent pid
// happens there.
PyObject* watch_parent_pid(PyObject* self, PyObject*) {
  client_of(self).watch_parent_pid();
  Py_RETURN_NONE;
}

// Turns the client's orphaned check into a Python bool.
PyObject* is_orphaned(PyObject* self, PyObject*) { return PyBool_FromLong(client_of(self).is_orphaned()); }

// A read-only getter, so Python sees `worker_threads` as an attribute, returned as an unsigned
// Python int.
PyObject* worker_threads(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(context_of(self)->settings.worker_threads);
}

// True once the context's quiet token has been cancelled, which is how quiet mode is recorded.
PyObject* is_quiet(PyObject* self, void*) { return PyBool_FromLong(context_of(self)->quiet_token.is_cancelled()); }

PyObject* is_worker_memory_recycling(PyObject* self, void*) {
  return PyBool_FromLong(client_of(self).worker()->memory_recycle().requested());
}

// The table has no null sentinel entry; its length comes from the array when the span below is
// made.
const PyMethodDef kProcessStateMethods[] = {
    {"watch_parent_pid", watch_parent_pid, METH_NOARGS, "watch_parent_pid($self)\n--\n\n"},
    {"is_orphaned", is_orphaned, METH_NOARGS, "is_orphaned($self)\n--\n\n"},
};

// Every setter is null, so Python treats these as read-only properties and raises on assignment.
const PyGetSetDef kProcessStateProperties[] = {
    {"worker_threads", worker_threads, nullptr, nullptr, nullptr},
    {"is_quiet", is_quiet, nullptr, nullptr, nullptr},
    {"is_worker_memory_recycling", is_worker_memory_recycling, nullptr, nullptr, nullptr},
};

}  // namespace

std::span<const PyMethodDef> process_state_methods() { return kProcessStateMethods; }
std::span<const PyGetSetDef> process_state_properties() { return kProcessStateProperties; }

}  // namespace tavrin::types
