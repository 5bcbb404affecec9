/*
 * Loads the queue file and lays its first worker and dispatcher entries over an AppContext.
 * load_queue_file() runs at construction and logs either outcome, while reload_queue_file() stays
 * silent unless a configured file fails. apply_queue_file() relies on ExplicitSettings being
 * filled first: each set flag keeps the file from overriding that setting.
 */
#include "client/queue_file_overlay.hpp"

#include <exception>

#include "client/client_options.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "utils/env_text.hpp"

namespace tavrin::client {
namespace {

void apply_worker_entry(context::AppContext& ctx, const config::WorkerConfig& worker,
                        const ExplicitSettings& explicit_) {
  if (worker.threads && !explicit_.worker_threads) {
    // Zero is refused with the queue file named as the source, before anything is written to the
    // settings.
    if (*worker.threads == 0)
      throw TavrinError::invalid_argument("worker_threads must be >= 1 (set via queue.yml workers.threads)");
    ctx.settings.worker_threads = *worker.threads;
  }
  if (worker.polling_interval && !explicit_.worker_polling_interval)
    lay_queue_file_duration(ctx.settings.worker_polling_interval, *worker.polling_interval, "worker_polling_interval",
                            "worker_polling_interval");
  // Queues have no explicit flag: a worker entry that lists them always replaces the context's
  // queues.
  if (worker.queues) ctx.worker_queues = worker.queues;
}

void apply_dispatcher_entry(context::AppContext& ctx, const config::DispatcherConfig& dispatcher,
                            const ExplicitSettings& explicit_) {
  if (dispatcher.polling_interval && !explicit_.dispatcher_polling_interval) {
    lay_queue_file_duration(ctx.settings.dispatcher_polling_interval, *dispatcher.polling_interval,
                            "dispatcher_polling_interval", "dispatcher_polling_interval");
  }
  if (dispatcher.batch_size && !explicit_.dispatcher_batch_size)
    ctx.settings.dispatcher_batch_size = *dispatcher.batch_size;
  if (dispatcher.concurrency_maintenance_interval && !explicit_.dispatcher_concurrency_maintenance_interval) {
    lay_queue_file_duration(ctx.settings.dispatcher_concurrency_maintenance_interval,
                            *dispatcher.concurrency_maintenance_interval, "dispatcher_concurrency_maintenance_interval",
                            "dispatcher_concurrency_maintenance_interval");
  }
  // The maintenance switch is likewise taken from the file whenever the entry has it.
  if (dispatcher.concurrency_maintenance) ctx.dispatcher_concurrency_maintenance = *dispatcher.concurrency_maintenance;
}

}  // namespace

std::optional<config::QueueConfig> load_queue_file(const std::optional<std::string>& env) {
  try {
    // find() throws both when no file exists and when one is unusable; file_configured() below
    // tells the two apart to pick the log level.
    config::QueueConfig file = config::QueueConfig::find(env);
    TAVRIN_LOG_INFO("tavrin::types", "Loaded configuration successfully");
    return file;
  } catch (const std::exception& error) {
    if (!config::QueueConfig::file_configured())
      TAVRIN_LOG_INFO("tavrin::types", "No configuration file found, using defaults");
    else
      TAVRIN_LOG_WARN("tavrin::types", "Failed to load configuration: {}, using defaults", error.what());
    return std::nullopt;
  }
}

std::optional<config::QueueConfig> reload_queue_file(const std::optional<std::string>& env) {
  try {
    return config::QueueConfig::find(env);
  } catch (const std::exception& error) {
    // Only a configured file that fails earns a warning; the caller keeps the settings it already
    // has.
    if (config::QueueConfig::file_configured())
      TAVRIN_LOG_WARN("tavrin::types", "Failed to load configuration: {}, keeping current settings", error.what());
    return std::nullopt;
  }
}

void apply_queue_file(context::AppContext& ctx, const config::QueueConfig& file, const ExplicitSettings& explicit_,
                      const logging::EnvLookup& env) {
  // An environment name wins over the file's, checked through the same env lookup the caller
  // passed.
  if (file.name && !utils::env_text(env, "TAVRIN_NAME")) ctx.app_name = *file.name;
  // Only the first entry of each list applies; an empty list is treated like an absent one.
  if (file.workers && !file.workers->empty()) apply_worker_entry(ctx, file.workers->front(), explicit_);
  if (file.dispatchers && !file.dispatchers->empty())
    apply_dispatcher_entry(ctx, file.dispatchers->front(), explicit_);
}

}  // namespace tavrin::client
