// What a process knows about its own place: the supervisor it watches, the
// slot it took and the settings it runs with. The underscore methods serve
// debugging and tests.
#include <utility>

#include "types/support/python_class_support.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "utils/duration.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

std::shared_ptr<const context::AppContext> context_of(PyObject* self) { return client_of(self).context(); }

PyObject* watch_parent_pid(PyObject* self, PyObject*) {
  client_of(self).watch_parent_pid();
  Py_RETURN_NONE;
}

PyObject* is_orphaned(PyObject* self, PyObject*) { return PyBool_FromLong(client_of(self).is_orphaned()); }

PyObject* proc_slot(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const auto slot = context_of(self)->proc_slot;
    if (!slot) Py_RETURN_NONE;
    return py::make_tuple(slot->first, slot->second).release().ptr();
  });
}

PyObject* config_snapshot(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const std::shared_ptr<const context::AppContext> ctx = context_of(self);
    const context::Settings& s = ctx->settings;
    const std::pair<const char*, Duration> durations[] = {
        {"notify_throttle_interval", s.notify_throttle_interval},
        {"process_heartbeat_interval", s.process_heartbeat_interval},
        {"process_alive_threshold", s.process_alive_threshold},
        {"shutdown_timeout", s.shutdown_timeout},
        {"clear_finished_jobs_after", s.clear_finished_jobs_after},
        {"cleanup_interval", s.cleanup_interval},
        {"default_concurrency_control_period", s.default_concurrency_control_period},
        {"dispatcher_polling_interval", s.dispatcher_polling_interval},
        {"dispatcher_concurrency_maintenance_interval", s.dispatcher_concurrency_maintenance_interval},
        {"control_plane_sse_interval", s.control_plane_sse_interval},
        {"worker_polling_interval", s.worker_polling_interval},
        {"worker_memory_check_interval", s.worker_memory_check_interval},
        {"worker_memory_graceful_timeout", s.worker_memory_graceful_timeout},
    };
    py::dict snapshot;
    for (const auto& [key, duration] : durations) snapshot[key] = duration.as_secs_f64();
    snapshot["dispatcher_batch_size"] = s.dispatcher_batch_size;
    return snapshot.release().ptr();
  });
}

PyObject* dispatcher_concurrency_maintenance(PyObject* self, PyObject*) {
  return PyBool_FromLong(context_of(self)->dispatcher_concurrency_maintenance);
}

PyObject* worker_threads(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(context_of(self)->settings.worker_threads);
}

PyObject* is_quiet(PyObject* self, void*) { return PyBool_FromLong(context_of(self)->quiet_token.is_cancelled()); }

const PyMethodDef kProcessStateMethods[] = {
    {"watch_parent_pid", watch_parent_pid, METH_NOARGS, "watch_parent_pid($self)\n--\n\n"},
    {"is_orphaned", is_orphaned, METH_NOARGS, "is_orphaned($self)\n--\n\n"},
    {"_proc_slot", proc_slot, METH_NOARGS, "_proc_slot($self)\n--\n\n"},
    {"_config_snapshot", config_snapshot, METH_NOARGS, "_config_snapshot($self)\n--\n\n"},
    {"_dispatcher_concurrency_maintenance", dispatcher_concurrency_maintenance, METH_NOARGS,
     "_dispatcher_concurrency_maintenance($self)\n--\n\n"},
};

const PyGetSetDef kProcessStateProperties[] = {
    {"worker_threads", worker_threads, nullptr, nullptr, nullptr},
    {"is_quiet", is_quiet, nullptr, nullptr, nullptr},
};

}  // namespace

std::span<const PyMethodDef> process_state_methods() { return kProcessStateMethods; }
std::span<const PyGetSetDef> process_state_properties() { return kProcessStateProperties; }

}  // namespace tavrin::types
