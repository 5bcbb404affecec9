// What a job does when its concurrency limit or rate limit is reached.
#pragma once

#include <cstdint>

namespace tavrin::context {

enum class ConcurrencyConflict : std::uint8_t { Block = 0, Discard = 1 };
enum class RateLimitConflict : std::uint8_t { Reschedule = 0, Discard = 1 };

}  // namespace tavrin::context
