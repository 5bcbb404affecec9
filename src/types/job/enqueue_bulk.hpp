// The bulk enqueue, Tavrin.perform_all_later(descriptors): every descriptor
// is checked and prepared with the interpreter lock held, then all jobs are
// stored in one transaction with the lock released. No enqueue hook runs.
#pragma once

#include <pybind11/pytypes.h>

#include "core/tavrin.hpp"

namespace tavrin::types {

// `descriptors` is a list of objects with the attributes job_class, args
// (tuple), kwargs (dict) and options (dict: queue, priority, wait_until,
// wait). Returns one new ActiveJob per descriptor, in the same order, each
// with the id of its row. Any invalid descriptor fails the call before the
// database is touched. The caller keeps `engine` alive for the call.
pybind11::list perform_all_later(const core::Tavrin& engine, pybind11::handle descriptors);

}  // namespace tavrin::types
