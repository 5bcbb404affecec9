// Clean-up a Python supervisor runs: after a child exited, and from time to
// time for processes that stopped beating.
#include <cstdint>
#include <limits>
#include <string>

#include "supervisor/supervisor.hpp"
#include "types/client/tavrin_supervision_parts.hpp"

namespace tavrin::types {
namespace {

PyObject* run_maintenance(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    // Required, but None excludes nothing.
    const auto [exclude_object] =
        match_arguments<1>(args, kwargs, "supervisor_run_maintenance", {"exclude_process_id"}, 1);
    // The argument is required, but None leaves `exclude` empty, so maintenance spares no process
    // row.
    std::optional<std::int64_t> exclude;
    if (exclude_object != Py_None) exclude = int64_argument(exclude_object, "exclude_process_id");
    // supervise runs maintenance without the interpreter lock and turns any failure into
    // RuntimeError prefixed "supervisor_run_maintenance failed: ".
    const supervisor::MaintenanceResult result = supervise(self, "supervisor_run_maintenance failed: ", [&](const auto& s) {
      return s.run_maintenance(exclude);
    });
    // "K" builds each count as an unsigned Python int; two pruned rows and five failed claims come
    // back as (2, 5).
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(result.pruned_processes),
                         static_cast<unsigned long long>(result.orphaned_claims_failed));
  });
}

PyObject* fail_claimed_by_process_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    // process_id_argument takes the single process_id argument, as positional or keyword, and
    // checks that it fits a signed 64-bit integer.
    const std::int64_t process_id = process_id_argument(args, kwargs, "fail_claimed_by_process_id");
    const std::uint64_t failed = supervise(self, "fail_claimed_by_process_id failed: ", [&](const auto& supervisor) {
      // Returns the number of claimed executions marked failed; the row itself is then pruned.
      return supervisor.fail_claimed_by_process_id(process_id);
    });
    return PyLong_FromUnsignedLongLong(failed);
  });
}

PyObject* fail_claimed_by_pid(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [pid_object, hostname_object] =
        match_arguments<2>(args, kwargs, "fail_claimed_by_pid", {"pid", "hostname"}, 2);
    // The pid must fit a signed 32-bit range; anything larger is rejected before the cast, so it
    // cannot be truncated.
    const auto pid = static_cast<std::int32_t>(bounded_int_argument(
        pid_object, "pid", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    const std::string hostname = text_argument(hostname_object, "hostname");
    const std::uint64_t failed = supervise(self, "fail_claimed_by_pid failed: ", [&](const auto& supervisor) {
      // The pid and hostname together identify the row; when no row matches, the count is 0.
      return supervisor.fail_claimed_by_pid(pid, hostname);
    });
    return PyLong_FromUnsignedLongLong(failed);
  });
}

// The Python names carry a supervisor_ prefix, while the failure prefixes inside the methods use
// the shorter names.
const PyMethodDef kSupervisorMaintenanceMethods[] = {
    {"supervisor_run_maintenance", types::with_keywords(run_maintenance), METH_VARARGS | METH_KEYWORDS,
     "supervisor_run_maintenance($self, exclude_process_id)\n--\n\n"
     "Supervisor maintenance: prune processes whose heartbeat has gone stale\n"
     "(failing the claimed executions they held) and sweep orphaned claimed\n"
     "executions. `exclude_process_id` is the supervisor's own row, so that it\n"
     "is not pruned. Returns (pruned_processes, orphaned_claims_failed)."},
    {"supervisor_fail_claimed_by_process_id", types::with_keywords(fail_claimed_by_process_id),
     METH_VARARGS | METH_KEYWORDS,
     "supervisor_fail_claimed_by_process_id($self, process_id)\n--\n\n"
     "Supervisor: mark all claimed executions belonging to a crashed child's\n"
     "process row as failed, then prune the row. Returns count of failed executions."},
    {"supervisor_fail_claimed_by_pid", types::with_keywords(fail_claimed_by_pid), METH_VARARGS | METH_KEYWORDS,
     "supervisor_fail_claimed_by_pid($self, pid, hostname)\n--\n\n"
     "Supervisor: same as above but looks up by (pid, hostname). Returns 0 if\n"
     "no such row exists."},
};

}  // namespace

// The table is merged with the other supervision parts into one method list.
std::span<const PyMethodDef> supervisor_maintenance_methods() { return kSupervisorMaintenanceMethods; }

}  // namespace tavrin::types
