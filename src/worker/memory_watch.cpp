/*
 * Turns each RSS measurement into a Reading by counting consecutive measurements above the
 * configured byte limit. A measurement at or below the limit resets the count to zero.
 */
#include "worker/memory_watch.hpp"

#include <limits>

#include "logging/log.hpp"

namespace tavrin::worker {

MemoryWatch::Reading MemoryWatch::observe(std::optional<std::uint64_t> rss_bytes) {
  if (!rss_bytes) {
    if (!warned_unavailable_)
      TAVRIN_LOG_WARN("tavrin::worker",
                      "worker_max_rss_mb is configured, but current RSS is unavailable on this platform; worker "
                      "memory recycle is disabled");
    warned_unavailable_ = true;
    return Reading::Unavailable;
  }
  if (*rss_bytes <= config_.limit_bytes) {
    over_limit_ = 0;
    return Reading::WithinLimit;
  }
  // The count stops at the maximum value, so an endless run above the limit never wraps back to
  // zero.
  if (over_limit_ < std::numeric_limits<std::uint64_t>::max()) ++over_limit_;
  // With confirmations 3, the first two readings above the limit return OverLimit (1/3, 2/3). The
  // third and every later one return Confirmed until a reading falls within the limit.
  if (over_limit_ < config_.confirmations) {
    TAVRIN_LOG_DEBUG("tavrin::worker", "Worker RSS {} MiB exceeds configured limit {} MiB ({}/{})", mib(*rss_bytes),
                     mib(config_.limit_bytes), over_limit_, config_.confirmations);
    return Reading::OverLimit;
  }
  return Reading::Confirmed;
}

}  // namespace tavrin::worker
