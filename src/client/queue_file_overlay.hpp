// The queue file as the client constructor uses it: loaded once, then laid
// over the new context where no keyword argument or environment variable
// gave the setting.
#pragma once

#include <optional>
#include <string>

#include "config/queue_config.hpp"
#include "context/app_context.hpp"
#include "logging/env.hpp"

namespace tavrin::client {

// Which settings a usable keyword argument or environment variable gave.
struct ExplicitSettings {
  bool worker_threads = false;
  bool worker_polling_interval = false;
  bool dispatcher_polling_interval = false;
  bool dispatcher_batch_size = false;
  bool dispatcher_concurrency_maintenance_interval = false;
};

// Never fails: without a queue file anywhere, an INFO line; a file that
// cannot be used (TAVRIN_CONFIG naming a missing file, no section for the
// environment, bad YAML) a WARN line with the reason.
std::optional<config::QueueConfig> load_queue_file(const std::optional<std::string>& env);

// The file read again when a process takes its slot: silent when there is
// none anywhere, a WARN line with the reason when there is one that cannot be used.
std::optional<config::QueueConfig> reload_queue_file(const std::optional<std::string>& env);

// The file's name (unless TAVRIN_NAME is set), and its first worker and
// dispatcher entries where the setting is not explicit; queues and the
// concurrency-maintenance switch always. Throws TavrinError (InvalidArgument) for
// zero threads or an unusable interval.
void apply_queue_file(context::AppContext& ctx, const config::QueueConfig& file, const ExplicitSettings& explicit_,
                      const logging::EnvLookup& env);

}  // namespace tavrin::client
