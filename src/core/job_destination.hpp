// Where the enqueue put a job.
#pragma once

#include <cstdint>

namespace tavrin::core {

// Only Ready wakes workers: the other three have nothing to claim yet.
enum class JobDestination : std::uint8_t { Ready = 0, Scheduled = 1, Blocked = 2, Discarded = 3 };

}  // namespace tavrin::core
