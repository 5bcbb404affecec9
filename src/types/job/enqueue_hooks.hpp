// The one implementation of the enqueue-hook port (context/enqueue_hooks.hpp),
// and perform_later()'s enqueue through it.
#pragma once

#include <pybind11/pytypes.h>

#include "context/runnable.hpp"
#include "core/job_record.hpp"
#include "core/tavrin.hpp"
#include "utils/py_ref.hpp"

namespace tavrin::types {

struct HookedEnqueue {
  PyRef instance;          // the job instance the hooks run on
  core::JobRecord record;  // what is stored
  context::HookFlags hooks;
};

// Installs the implementation for every enqueue of the process.
void install_enqueue_hooks();

// The hooks as the port runs them for a Python caller, around the store,
// and the record as a new ActiveJob. A skipped enqueue (AbortEnqueue, an
// around hook that does not yield) stores nothing and returns the record
// without an id. The interpreter lock is released only around the database work.
pybind11::object enqueue_with_hooks(const core::Tavrin& engine, HookedEnqueue job);

}  // namespace tavrin::types
