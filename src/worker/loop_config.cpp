/*
 * Turns the settings into a LoopConfig once. It rejects zero threads and a zero clean-up batch,
 * derives maintenance and drain durations from the heartbeat and the shutdown timeout, and fills
 * the clean-up and memory parts only when their settings enable them.
 */
#include "worker/loop_config.hpp"

#include <algorithm>

#include "error/error.hpp"

namespace tavrin::worker {
namespace {

using namespace std::chrono_literals;

LoopDuration to_loop(Duration value) { return std::chrono::duration_cast<LoopDuration>(value.to_chrono()); }

// Periods below a second are raised to it.
LoopDuration at_least_a_second(Duration value) { return std::max<LoopDuration>(to_loop(value), 1s); }

}  // namespace

LoopConfig LoopConfig::from_context(const context::AppContext& context) {
  const context::Settings& s = context.settings;
  LoopConfig config;
  if (s.worker_threads == 0) throw TavrinError::config("worker_threads must be >= 1");
  config.threads = s.worker_threads;
  // The settings' rule (context/duration_setting.hpp) keeps both positive and three heartbeats in range.
  config.polling_interval = to_loop(s.worker_polling_interval);
  config.heartbeat_interval = to_loop(s.process_heartbeat_interval);
  config.maintenance_interval = config.heartbeat_interval * 3;
  // Example: a shutdown_timeout of 10 s gives a drain budget of 8 s.
  config.drain_budget = std::chrono::duration_cast<LoopDuration>(to_loop(s.shutdown_timeout) * 0.8);
  // Clean-up needs both a non-zero interval and preserve_finished_jobs; otherwise cleanup stays
  // empty and the batch size is never checked.
  if (!s.cleanup_interval.is_zero() && s.preserve_finished_jobs) {
    if (s.cleanup_batch_size == 0) throw TavrinError::config("cleanup_batch_size must be >= 1");
    const LoopDuration period = at_least_a_second(s.cleanup_interval);
    config.cleanup = CleanupConfig{
        .period = period, .retention = s.clear_finished_jobs_after, .batch_size = s.cleanup_batch_size};
  }
  // Without a configured RSS limit, memory stays empty and the other memory settings are ignored.
  if (s.worker_max_rss_bytes) {
    config.memory = MemoryConfig{.limit_bytes = *s.worker_max_rss_bytes,
                                 .period = at_least_a_second(s.worker_memory_check_interval),
                                 .confirmations = std::max<std::uint64_t>(s.worker_memory_recycle_confirmations, 1),
                                 .graceful_timeout = to_loop(s.worker_memory_graceful_timeout)};
  }
  return config;
}

}  // namespace tavrin::worker
