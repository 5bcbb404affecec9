// The rows of the queue lists (the queues page and the live counters): one
// per known queue, joined in memory with the figures read in one statement
// each, so the cost does not grow with the number of queues.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "control_plane/models.hpp"

namespace tavrin::control_plane {

// In the order of `known`; names are compared byte for byte.
std::vector<models::QueueInfo> queue_rows(const std::vector<std::string>& known,
                                          const std::unordered_map<std::string, std::int64_t>& ready_counts,
                                          const std::vector<std::string>& paused,
                                          const std::map<std::string, std::int32_t>& limits);

}  // namespace tavrin::control_plane
