// The process rows a Python supervisor reaches: its own (register, heartbeat,
// deregister) and those of the children it watches.
#include <cstdint>

#include "supervisor/proc_title.hpp"
#include "supervisor/supervisor.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_supervision_parts.hpp"
#include "types/support/gil_release.hpp"

namespace tavrin::types {

// Declared outside the anonymous namespace, so other files can use it. It reads the one argument,
// process_id, as a 64-bit integer.
std::int64_t process_id_argument(PyObject* args, PyObject* kwargs, const char* method) {
  const auto [process_id] = match_arguments<1>(args, kwargs, method, {"process_id"}, 1);
  return int64_argument(process_id, "process_id");
}

namespace {

// The process title is set to "supervisor" before the row is written, and the new row's id comes
// back as a Python int.
PyObject* register_supervisor(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const client::Client& client = client_of(self);
    supervisor::set_proc_title(*client.context(), client.proc_slot(), "supervisor", std::nullopt);
    // The prefix is passed to supervise() along with the operation, and the lambda returns
    // register_self's result as the id.
    const std::int64_t id = supervise(self, "register_supervisor failed: ",
                                      [](const auto& supervisor) { return supervisor.register_self(); });
    return PyLong_FromLongLong(id);
  });
}

// One template serves both heartbeat and deregister. `operation` is a member pointer to a
// Supervisor method that takes the process id, and method and prefix name the call in errors.
template <auto operation, const char* method, const char* prefix>
PyObject* supervise_row(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const std::int64_t process_id = process_id_argument(args, kwargs, method);
    // Calls the chosen member on the supervisor that supervise() provides.
    supervise(self, prefix, [&](const auto& supervisor) { (supervisor.*operation)(process_id); });
    Py_RETURN_NONE;
  });
}

// These are named char arrays rather than string literals because a string literal cannot be a
// template argument, while an array with linkage can.
constexpr char kHeartbeat[] = "heartbeat_process";
constexpr char kHeartbeatFailed[] = "heartbeat_process failed: ";
constexpr char kDeregister[] = "deregister_process";
constexpr char kDeregisterFailed[] = "deregister_process failed: ";

const PyMethodDef kProcessRowMethods[] = {
    {"register_supervisor", register_supervisor, METH_NOARGS,
     "register_supervisor($self)\n--\n\nSupervisor: register this process as kind=\"Supervisor\" in the `processes`\n"
     "table. Returns the new row id."},
    {"heartbeat_process",
     types::with_keywords(supervise_row<&supervisor::Supervisor::heartbeat_process, kHeartbeat, kHeartbeatFailed>),
     METH_VARARGS | METH_KEYWORDS,
     "heartbeat_process($self, process_id)\n--\n\nUpdate heartbeat for an arbitrary process row (typically the "
     "supervisor's)."},
    {"deregister_process",
     types::with_keywords(supervise_row<&supervisor::Supervisor::deregister_process, kDeregister, kDeregisterFailed>),
     METH_VARARGS | METH_KEYWORDS,
     "deregister_process($self, process_id)\n--\n\nDelete a process row (typically the supervisor's on shutdown)."},
};

}  // namespace

std::span<const PyMethodDef> process_row_methods() { return kProcessRowMethods; }

}  // namespace tavrin::types
