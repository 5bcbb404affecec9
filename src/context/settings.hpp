// The runtime settings of a context, with their defaults. Resolution from
// keyword arguments, the environment and these defaults is in
// settings_resolution.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/duration.hpp"

namespace tavrin::context {

struct Settings {
  bool use_skip_locked = true;
  bool use_listen_notify = true;
  Duration notify_throttle_interval = Duration::seconds(1);
  Duration process_heartbeat_interval = Duration::seconds(60);
  Duration process_alive_threshold = Duration::seconds(300);
  Duration shutdown_timeout = Duration::seconds(5);
  bool silence_polling = true;
  bool quiet_then_exit = false;
  bool experimental_global_priority = false;
  bool preserve_finished_jobs = true;
  Duration clear_finished_jobs_after = Duration::seconds(1'209'600);
  std::uint64_t cleanup_batch_size = 500;
  Duration cleanup_interval = Duration::seconds(0);
  Duration default_concurrency_control_period = Duration::seconds(60);
  Duration dispatcher_polling_interval = Duration::seconds(1);
  std::uint64_t dispatcher_batch_size = 500;
  Duration dispatcher_concurrency_maintenance_interval = Duration::seconds(600);
  Duration control_plane_sse_interval = Duration::seconds(5);
  // The dashboard's own database connections and handler threads (0 reads as
  // 1): its pages and actions never take the jobs' connections.
  std::uint64_t control_plane_db_connections = 4;
  // Host names (as http::served_host_name gives them) that the dashboard's
  // own server on a loopback address answers besides the loopback names.
  std::vector<std::string> control_plane_hosts;
  Duration worker_polling_interval = Duration::millis(100);
  std::uint64_t worker_threads = 3;
  std::optional<std::uint64_t> worker_max_rss_bytes;  // none: no limit
  Duration worker_memory_check_interval = Duration::seconds(5);
  Duration worker_memory_graceful_timeout = Duration::seconds(300);
  std::uint64_t worker_memory_recycle_confirmations = 3;
  std::map<std::string, std::int32_t> experimental_queue_concurrency;
  std::optional<std::string> force_override_queue;  // sanitized
};

}  // namespace tavrin::context
