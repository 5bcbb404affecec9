// The queue file's records as Python classes: read-only views without a
// constructor, each object holding its own copy of a record.
#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::types {

// Binds QueueConfig, WorkerConfig, DispatcherConfig and DatabaseConfig, in
// that order. The classes are created once per process.
void register_queue_config_classes(pybind11::module_& m);

}  // namespace tavrin::types
