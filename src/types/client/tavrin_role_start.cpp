// Starting the roles from Python: all three in one process (spawn_all), or
// one per supervised child.
#include "client/role_start.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_error_debug.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// The probe lets go of the interpreter lock while it waits for a connection:
// the connection's holder may need it.
bool probe_tables(const client::Client& core) {
  try {
    // The release sits inside the try, so the lock is held again before the catch block builds
    // Python objects from the error.
    GilRelease released;
    return client::jobs_table_exists(*core.context());
  } catch (const TavrinError& error) {
    // The native error becomes the matching Python exception, and its type name and text are
    // logged first.
    const py::object exception = python_exception(error);
    TAVRIN_LOG_ERROR("tavrin::types", "Database error while checking tables: {}: {}",
                     type_qualname(exception), py::str(exception).cast<std::string>());
    // Setting it as the current Python error and throwing error_already_set makes the caller raise
    // this same exception.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
  }
}

PyObject* spawn_all(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const std::shared_ptr<client::Client> core = core_of(self);
    // Start handlers run before the table check, so they still run when the tables turn out to be
    // missing.
    client::ensure_runtime_open(*core);
    invoke_handlers(*core, client::HandlerKind::Start);
    if (!probe_tables(*core)) {
      TAVRIN_LOG_ERROR("tavrin::types",
                       "Database tables not found! Run create_tables() or set create_tables=True before starting.");
      throw TavrinError::generic("Database tables not found. Run create_tables() or set create_tables=True before starting.");
    }
    // The roles start in a fixed order; if one start throws, the roles after it are not started.
    for (const auto role : {client::Role::Dispatcher, client::Role::Scheduler, client::Role::Worker})
      client::start_role(*core, role);
    Py_RETURN_NONE;
  });
}

// A single role in a supervised child: no Start handlers and no table check run here.
template <client::Role role>
PyObject* spawn_one(PyObject* self, PyObject*) {
  return types::guarded([&] {
    client::start_role(client_of(self), role);
    Py_RETURN_NONE;
  });
}

// spawn_job_claim_poller starts the Worker role.
const PyMethodDef kRoleStartMethods[] = {
    {"spawn_all", spawn_all, METH_NOARGS, "spawn_all($self)\n--\n\n"},
    {"spawn_dispatcher", spawn_one<client::Role::Dispatcher>, METH_NOARGS, "spawn_dispatcher($self)\n--\n\n"},
    {"spawn_scheduler", spawn_one<client::Role::Scheduler>, METH_NOARGS, "spawn_scheduler($self)\n--\n\n"},
    {"spawn_job_claim_poller", spawn_one<client::Role::Worker>, METH_NOARGS,
     "spawn_job_claim_poller($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> role_start_methods() { return kRoleStartMethods; }

}  // namespace tavrin::types
