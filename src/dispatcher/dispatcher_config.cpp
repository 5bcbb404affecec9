#include "dispatcher/dispatcher_config.hpp"

#include <algorithm>

#include "logging/log.hpp"

namespace tavrin::dispatcher {
namespace {

// `setting` within [least, kMaxPeriod]; a value moved into that range is
// logged at WARN under `name`, unless raising it is the documented behaviour.
DispatcherConfig::duration loop_period(const char* name, Duration setting, DispatcherConfig::duration least,
                                       bool warn_when_raised = true) {
  const auto asked = setting.to_chrono();
  const auto period = std::clamp<DispatcherConfig::duration>(asked, least, DispatcherConfig::kMaxPeriod);
  if (period != asked && (warn_when_raised || period != least)) {
    TAVRIN_LOG_WARN("tavrin::dispatcher", "{} of {:.3f}s is out of range; using {:.3f}s", name, setting.as_secs_f64(),
                    std::chrono::duration<double>(period).count());
  }
  return period;
}

}  // namespace

DispatcherConfig DispatcherConfig::from_context(const context::AppContext& ctx) {
  const auto& s = ctx.settings;
  DispatcherConfig config;
  config.polling_interval = loop_period("dispatcher_polling_interval", s.dispatcher_polling_interval, kMinPeriod);
  config.heartbeat_interval = loop_period("process_heartbeat_interval", s.process_heartbeat_interval, kMinPeriod);
  // Below a second the maintenance runs every second, as documented; no warning.
  config.maintenance_interval = loop_period("dispatcher_concurrency_maintenance_interval",
                                            s.dispatcher_concurrency_maintenance_interval, kMinMaintenancePeriod, false);
  config.concurrency_maintenance = ctx.dispatcher_concurrency_maintenance;
  config.batch_size = s.dispatcher_batch_size;
  if (config.batch_size == 0) {
    TAVRIN_LOG_WARN("tavrin::dispatcher", "dispatcher_batch_size of 0 would never promote a job; using 1");
    config.batch_size = 1;
  }
  return config;
}

}  // namespace tavrin::dispatcher
