// The Python side of a recurring run: the job class's concurrency key and its
// enqueue hooks, for the scheduler core, which holds no Python API.
#pragma once

namespace tavrin::types {

// Installs the implementation for every recurring run of the process.
void install_recurring_hooks();

}  // namespace tavrin::types
