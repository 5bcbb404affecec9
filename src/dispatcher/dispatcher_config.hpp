// What a dispatcher is given: taken from the context's settings once, with
// every value brought into the range the loop can work with.
#pragma once

#include <chrono>
#include <cstdint>

#include "context/app_context.hpp"
#include "utils/duration.hpp"

namespace tavrin::dispatcher {

struct DispatcherConfig {
  using duration = std::chrono::steady_clock::duration;

  duration polling_interval = std::chrono::seconds(1);
  duration heartbeat_interval = std::chrono::seconds(60);
  duration maintenance_interval = std::chrono::seconds(600);
  bool concurrency_maintenance = true;
  std::uint64_t batch_size = 500;
  static constexpr duration parent_check_interval = std::chrono::seconds(1);

  // A zero period would spin the loop and a batch of 0 would never promote:
  // such values are raised to the least usable one, with a WARN.
  static constexpr duration kMinPeriod = std::chrono::milliseconds(10);
  static constexpr duration kMinMaintenancePeriod = std::chrono::seconds(1);
  // Periods past a year are cut to one, far from the clock's overflow.
  static constexpr duration kMaxPeriod = std::chrono::hours(24 * 365);

  static DispatcherConfig from_context(const context::AppContext& ctx);
};

}  // namespace tavrin::dispatcher
