// What the worker loop takes from the settings, checked once before it starts,
// so that the loop trusts every value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "context/app_context.hpp"
#include "utils/duration.hpp"

namespace tavrin::worker {

using LoopDuration = std::chrono::steady_clock::duration;

struct CleanupConfig {
  LoopDuration period;          // at least 1 s
  Duration retention;           // clear_finished_jobs_after, as configured (also for the log line)
  std::uint64_t batch_size = 500;
  LoopDuration pause{std::chrono::milliseconds(300)};  // between two batches
};

struct MemoryConfig {
  std::uint64_t limit_bytes;
  LoopDuration period;                 // at least 1 s
  std::uint64_t confirmations;         // at least 1
  LoopDuration graceful_timeout;
};

struct LoopConfig {
  std::uint64_t threads = 3;
  LoopDuration polling_interval;
  LoopDuration heartbeat_interval;
  LoopDuration maintenance_interval;   // three heartbeats
  LoopDuration drain_budget;           // 0.8 x shutdown_timeout
  std::optional<CleanupConfig> cleanup;  // none: clean-up disabled
  std::optional<MemoryConfig> memory;    // none: no memory limit
  LoopDuration parent_check_interval{std::chrono::seconds(1)};

  // Throws TavrinError (Config) on a value the loop cannot work with.
  static LoopConfig from_context(const context::AppContext& context);
};

}  // namespace tavrin::worker
