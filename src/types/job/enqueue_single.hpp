// The single enqueue: Tavrin.perform_later(klass, *args, **kwargs) and the
// class method ActiveJob.perform_later(*args, **kwargs). Python work (class
// attributes, the queue callable, the job instance, concurrency_key, JSON
// conversion, the enqueue hooks) runs on the calling thread with the
// interpreter lock held; the database work runs on the same thread with the
// lock released. Failures are thrown as Python errors.
#pragma once

#include <pybind11/pytypes.h>

#include "core/tavrin.hpp"

namespace tavrin::types {

// Stores one call of `klass` (a class whose instances are ActiveJobs) through
// `engine` and returns a new ActiveJob describing it, with `id` set unless an
// enqueue hook skipped it. `args` is a tuple, `kwargs` a dict or None; the
// keyword arguments _queue, _priority and _scheduled_at steer this one call
// and are not stored. The caller keeps `engine` alive for the call: hooks run
// Python code that may replace the client's own share of it.
pybind11::object perform_later(const core::Tavrin& engine, pybind11::handle klass, pybind11::handle args,
                               pybind11::handle kwargs);

// The class method: the client is the first positional argument when that
// is a Tavrin object, else the class's attribute "tavrin"; the call then goes
// to Tavrin.perform_later of that client.
pybind11::object perform_later_from_job_class(pybind11::handle cls, pybind11::handle args, pybind11::handle kwargs);

}  // namespace tavrin::types
