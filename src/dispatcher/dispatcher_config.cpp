#include "dispatcher/dispatcher_config.hpp"

#include <algorithm>

#include "logging/log.hpp"

namespace tavrin::dispatcher {

DispatcherConfig DispatcherConfig::from_context(const context::AppContext& ctx) {
  const auto& s = ctx.settings;
  DispatcherConfig config;
  // The settings' rule (context/duration_setting.hpp) keeps every period positive and in the clock's range.
  config.polling_interval = s.dispatcher_polling_interval.to_chrono();
  config.heartbeat_interval = s.process_heartbeat_interval.to_chrono();
  // Below a second the maintenance runs every second, as documented; no warning.
  config.maintenance_interval =
      std::max<duration>(s.dispatcher_concurrency_maintenance_interval.to_chrono(), kMinMaintenancePeriod);
  config.concurrency_maintenance = ctx.dispatcher_concurrency_maintenance;
  config.batch_size = s.dispatcher_batch_size;
  if (config.batch_size == 0) {
    TAVRIN_LOG_WARN("tavrin::dispatcher", "dispatcher_batch_size of 0 would never promote a job; using 1");
    config.batch_size = 1;
  }
  return config;
}

}  // namespace tavrin::dispatcher
