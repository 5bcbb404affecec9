// What a process tells its host: its title in process listings, its state to
// systemd, and the children the queue file asks the supervisor for.
#include <unistd.h>

#include <exception>
#include <string>

#include "logging/env.hpp"
#include "scheduler/schedule_file.hpp"
#include "supervisor/plan.hpp"
#include "supervisor/proc_title.hpp"
#include "systemd/notify.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_supervision_parts.hpp"

namespace tavrin::types {
namespace {

// Runs with the interpreter lock held, from the main thread, whose kernel name it sets.
PyObject* set_proc_title(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [type_object, details_object] =
        match_arguments<2>(args, kwargs, "set_proc_title", {"process_type", "details"}, 1);
    const std::string process_type = text_argument(type_object, "process_type");
    std::optional<std::string> details;
    if (details_object) details = text_argument(details_object, "details");
    const client::Client& client = client_of(self);
    supervisor::set_proc_title(*client.context(), client.proc_slot(), process_type,
                               details ? std::optional<std::string_view>(*details) : std::nullopt);
    Py_RETURN_NONE;
  });
}

// Nothing a notification fails with reaches the caller.
void send_quietly(const std::string& message) {
  try {
    systemd::notify(logging::process_env(), message);
  } catch (const std::exception&) {
  }
}

std::string status_argument(PyObject* args, PyObject* kwargs, const char* method) {
  const auto [status] = match_arguments<1>(args, kwargs, method, {"status"}, 1);
  return text_argument(status, "status");
}

PyObject* systemd_ready(PyObject*, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    send_quietly(systemd::ready_message(status_argument(args, kwargs, "systemd_ready")));
    Py_RETURN_NONE;
  });
}

PyObject* systemd_notify(PyObject*, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const std::string status = status_argument(args, kwargs, "systemd_notify");
    send_quietly(systemd::status_message(status, systemd::watchdog_enabled(logging::process_env(), ::getpid())));
    Py_RETURN_NONE;
  });
}

PyObject* systemd_stop(PyObject*, PyObject*) {
  send_quietly(systemd::stopping_message());
  Py_RETURN_NONE;
}

// {"worker": n, "dispatcher": n, "scheduler": 1}, each key only for a role
// present, or None when one process runs every role.
PyObject* supervisor_plan_from_config(PyObject*, PyObject*) {
  return types::guarded([&]() -> PyObject* {
    const std::optional<supervisor::SupervisionPlan> plan =
        supervisor::plan_from_queue_file(scheduler::find_schedule_path().has_value());
    if (!plan) Py_RETURN_NONE;
    pybind11::dict counts;
    if (plan->worker) counts["worker"] = *plan->worker;
    if (plan->dispatcher) counts["dispatcher"] = *plan->dispatcher;
    if (plan->scheduler) counts["scheduler"] = 1;
    return counts.release().ptr();
  });
}

const PyMethodDef kHostMethods[] = {
    {"set_proc_title", types::with_keywords(set_proc_title), METH_VARARGS | METH_KEYWORDS,
     "set_proc_title($self, process_type, details=None)\n--\n\n"},
    {"systemd_ready", types::with_keywords(systemd_ready), METH_VARARGS | METH_KEYWORDS,
     "systemd_ready($self, status)\n--\n\n"},
    {"systemd_notify", types::with_keywords(systemd_notify), METH_VARARGS | METH_KEYWORDS,
     "systemd_notify($self, status)\n--\n\n"},
    {"systemd_stop", systemd_stop, METH_NOARGS, "systemd_stop($self)\n--\n\n"},
    {"supervisor_plan_from_config", supervisor_plan_from_config, METH_NOARGS,
     "supervisor_plan_from_config($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> host_methods() { return kHostMethods; }

}  // namespace tavrin::types
