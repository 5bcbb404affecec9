/*
 * Checks that process_heartbeat_interval is shorter than process_alive_threshold, throwing when it
 * is not, except that a zero threshold only warns.
 */
#include "context/heartbeat_threshold.hpp"

#include <fmt/format.h>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "utils/float_text.hpp"

namespace tavrin::context {

void check_heartbeat_within_alive_threshold(const Settings& settings) {
  const Duration interval = settings.process_heartbeat_interval;
  const Duration threshold = settings.process_alive_threshold;
  // For example, a 60 s interval under a 300 s threshold returns here; equal values fall through
  // and throw.
  if (interval < threshold) return;
  const std::string interval_text = utils::plain_float_text(interval.as_secs_f64());
  // A zero threshold always reaches this point, since no interval is below zero.
  if (threshold.is_zero()) {
    TAVRIN_LOG_WARN("tavrin::context",
                    "process_alive_threshold of 0 s counts every process as dead between its heartbeats "
                    "(process_heartbeat_interval {} s): a maintenance pass prunes every process it does not spare",
                    interval_text);
    return;
  }
  throw TavrinError::invalid_argument(fmt::format(
      "process_heartbeat_interval ({} s) must be shorter than process_alive_threshold ({} s): a process that "
      "beats less often is taken for dead between its heartbeats, pruned and its running jobs failed",
      interval_text, utils::plain_float_text(threshold.as_secs_f64())));
}

}  // namespace tavrin::context
