// The method groups of the Python worker bridge, joined into one group of
// `Tavrin` by tavrin_bridge.cpp.
#pragma once

#include <Python.h>

#include <span>

#include "client/client.hpp"

namespace tavrin::types {

// The parts that pick_job(), drain_one() and drain_batch() hand jobs over
// from. RuntimeError in a child that inherited the client through fork()
// (the runtime and the pool are the parent's), and on a thread of the
// client's runtime, which the wait would hold.
client::ClientParts hand_over_parts(PyObject* self, const char* method);

std::span<const PyMethodDef> role_start_methods();  // spawn_all, spawn_dispatcher, spawn_scheduler, spawn_job_claim_poller
std::span<const PyMethodDef> hand_over_methods();   // pick_job, drain_one, notify_idle
std::span<const PyMethodDef> post_job_methods();    // post_job
std::span<const PyMethodDef> batch_drain_methods();  // drain_batch
std::span<const PyMethodDef> queue_binding_methods();  // bind_queue
std::span<const PyMethodDef> drain_probe_methods();  // in_flight_count, should_drain_exit

}  // namespace tavrin::types
