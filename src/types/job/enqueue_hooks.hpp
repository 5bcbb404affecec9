// The enqueue hooks of a single enqueue around its database work.
#pragma once

#include <pybind11/pytypes.h>

#include "core/job_record.hpp"
#include "core/tavrin.hpp"
#include "utils/py_ref.hpp"
#include "context/runnable.hpp"

namespace tavrin::types {

struct HookedEnqueue {
  PyRef instance;           // the job instance the hooks run on
  core::JobRecord record;   // what is stored
  context::HookFlags hooks;
};

// Runs before_enqueue, around_enqueue up to its yield, the enqueue, the rest
// of around_enqueue and after_enqueue, each only when the class defines it,
// and returns the record as a new ActiveJob. A skipped enqueue (AbortEnqueue,
// an around hook that does not yield) stores nothing and returns the record
// without an id. The interpreter lock is released only around the database work.
pybind11::object enqueue_with_hooks(const core::Tavrin& engine, HookedEnqueue job);

}  // namespace tavrin::types
