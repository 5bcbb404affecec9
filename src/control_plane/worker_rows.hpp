// The rows of the processes page: a process row with its liveness and what
// its heartbeat metadata says (quiet mode, revision, resident memory).
#pragma once

#include <cstdint>
#include <string>

#include "control_plane/models.hpp"
#include "db/value.hpp"
#include "entities/tavrin_processes.hpp"
#include "utils/duration.hpp"

namespace tavrin::control_plane {

// "0 B", "512.0 B", "1.5 KiB", ... up to TiB, one decimal.
std::string memory_text(std::uint64_t bytes);

// Alive while the heartbeat is at most `alive_threshold` old in whole seconds.
// Metadata that is no JSON object, and keys of another type, count as absent.
models::WorkerInfo worker_row(const entities::tavrin_processes::Model& process, db::Timestamp now,
                              Duration alive_threshold);

}  // namespace tavrin::control_plane
