// The Python methods and properties of `Tavrin`, one group per file that
// defines them. The class takes every group in this order.
#pragma once

#include <Python.h>

#include <span>

namespace tavrin::types {

std::span<const PyMethodDef> schema_methods();     // create_tables, ping
std::span<const PyMethodDef> close_methods();      // close
std::span<const PyMethodDef> lifecycle_methods();  // on_start, on_stop, on_shutdown, invoke_*_handlers
std::span<const PyMethodDef> fork_methods();       // reset_after_fork
std::span<const PyMethodDef> instance_methods();   // get_instance
std::span<const PyMethodDef> enqueue_methods();    // register_job*, perform_*later
std::span<const PyMethodDef> slot_methods();       // apply_worker_config, apply_dispatcher_config
std::span<const PyMethodDef> process_state_methods();  // watch_parent_pid, is_orphaned
std::span<const PyMethodDef> shutdown_methods();   // quiet, graceful_shutdown
std::span<const PyMethodDef> signal_methods();     // setup_signal_handler
std::span<const PyMethodDef> supervision_methods();  // process rows, maintenance, title, systemd, plan
std::span<const PyMethodDef> worker_methods();     // on_worker_*, release_claimed_for_shutdown
std::span<const PyMethodDef> admin_methods();      // pause_queue, retry_failed, unblock, clear_finished_jobs, ...
std::span<const PyMethodDef> dashboard_methods();  // start_control_plane, handle_control_plane_request
std::span<const PyMethodDef> bridge_methods();     // spawn_all, pick_job, drain_*, bind_queue, drain probes
std::span<const PyMethodDef> test_hook_methods();  // every method whose name begins with an underscore

// Lets the worker loop call handlers and name its thread as Python does.
void install_worker_python_calls();

// The read-only properties of `Tavrin`.
std::span<const PyGetSetDef> process_state_properties();  // worker_threads, is_quiet, is_worker_memory_recycling

}  // namespace tavrin::types
