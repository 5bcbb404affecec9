// The parts of the supervision method group of `Tavrin`, one per file, and
// the one way they reach the database.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <span>

#include "supervisor/supervisor.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/gil_release.hpp"

namespace tavrin::types {

std::span<const PyMethodDef> host_methods();  // set_proc_title, systemd_*, supervisor_plan_from_config
std::span<const PyMethodDef> process_row_methods();  // register_supervisor, heartbeat_process, deregister_process
std::span<const PyMethodDef> role_row_methods();  // register_worker_process, current_{worker,dispatcher,scheduler}_process_id
std::span<const PyMethodDef> supervisor_maintenance_methods();  // supervisor_run_maintenance, *_fail_claimed_*

// The one `process_id` argument of `method`, a signed 64-bit integer.
std::int64_t process_id_argument(PyObject* args, PyObject* kwargs, const char* method);

// Runs `operation(supervisor)` over the client's context without the
// interpreter lock, holding a share of the core meanwhile; any failure raises
// RuntimeError "{prefix}{message}".
template <class Operation>
auto supervise(PyObject* self, const char* prefix, Operation&& operation) {
  return with_error_mapping({PyExc_RuntimeError, prefix}, [&] {
    const std::shared_ptr<client::Client> core = core_of(self);
    core->ensure_usable();
    const supervisor::Supervisor supervisor(core->context());
    GilRelease released;
    return operation(supervisor);
  });
}

}  // namespace tavrin::types
