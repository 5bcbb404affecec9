// What a dispatcher is given: taken from the context's settings once.
#pragma once

#include <chrono>
#include <cstdint>

#include "context/app_context.hpp"
#include "utils/duration.hpp"

namespace tavrin::dispatcher {

// These defaults hold only until from_context, which sets every non-static field from the
// settings; parent_check_interval stays fixed.
struct DispatcherConfig {
  using duration = std::chrono::steady_clock::duration;

  duration polling_interval = std::chrono::seconds(1);
  duration heartbeat_interval = std::chrono::seconds(60);
  duration maintenance_interval = std::chrono::seconds(600);
  bool concurrency_maintenance = true;
  // This is the number of rows promoted per transaction and of keys per maintenance pass;
  // from_context turns 0 into 1.
  std::uint64_t batch_size = 500;
  static constexpr duration parent_check_interval = std::chrono::seconds(1);

  // from_context raises a shorter maintenance_interval to this: a setting of 0.5 s runs every
  // second.
  static constexpr duration kMinMaintenancePeriod = std::chrono::seconds(1);

  static DispatcherConfig from_context(const context::AppContext& ctx);
};

}  // namespace tavrin::dispatcher
