// The scheduler's methods: the id of its process row, and one recurring run
// on demand, a test hook that runs a task entry written as in the schedule
// file without waiting for its time.
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "config/yaml_document.hpp"
#include "config/yaml_merge.hpp"
#include "context/scheduled_entry.hpp"
#include "error/error.hpp"
#include "recurring/enqueue_job.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_errors.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// _run_recurring_task(key, entry, run_at): `entry` is the task's YAML mapping,
// `run_at` a UTC time as text; returns the queue of the stored job, or None
// when nothing was enqueued.
PyObject* run_recurring_task(PyObject* self, PyObject* args) {
  return types::guarded([&]() -> PyObject* {
    const char* key = nullptr;
    const char* entry_text = nullptr;
    const char* run_at_text = nullptr;
    if (!PyArg_ParseTuple(args, "sss:_run_recurring_task", &key, &entry_text, &run_at_text)) return nullptr;
    const std::optional<db::Timestamp> run_at = db::parse_timestamp(run_at_text);
    if (!run_at) throw TavrinError::invalid_argument(std::string("Invalid run time: ") + run_at_text);
    context::ScheduledEntry entry = context::read_scheduled_entry(
        config::apply_merge_keys(config::parse_yaml_document(entry_text)), key);
    entry.key = key;
    client::Client& client = client_of(self);
    client.ensure_usable();
    const auto ctx = client.context();
    std::optional<std::string> queue;
    {
      GilRelease released;
      queue = recurring::enqueue_job(*client.pool(), *ctx, std::move(entry), *run_at);
    }
    if (!queue) Py_RETURN_NONE;
    return py::str(*queue).release().ptr();
  });
}

PyObject* current_scheduler_process_id(PyObject* self, PyObject*) {
  return types::guarded([&]() -> PyObject* {
    const std::optional<std::int64_t> id = client_of(self).parts().scheduler->process_id();
    if (!id) Py_RETURN_NONE;
    return PyLong_FromLongLong(*id);
  });
}

const PyMethodDef kMethods[] = {
    {"current_scheduler_process_id", current_scheduler_process_id, METH_NOARGS,
     "current_scheduler_process_id($self)\n--\n\n"},
    {"_run_recurring_task", run_recurring_task, METH_VARARGS, "_run_recurring_task($self, key, entry, run_at)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> scheduler_methods() { return kMethods; }

}  // namespace tavrin::types
