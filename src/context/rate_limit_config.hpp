// The rate limit of a registered job class, as the claim path applies it.
#pragma once

#include <cstdint>

#include "context/conflicts.hpp"
#include "utils/duration.hpp"

namespace tavrin::context {

struct RateLimitConfig {
  Duration window;
  std::int32_t max_per_window = 0;
  RateLimitConflict on_throttle = RateLimitConflict::Reschedule;

  bool operator==(const RateLimitConfig&) const = default;
};

}  // namespace tavrin::context
