/*
 * Decides at start-up whether the worker listens for job notifications, filters each received
 * payload against the worker's queue selector, and empties a payload channel. The listener's
 * receiver is returned only when the database is PostgreSQL, listening is enabled and the start
 * succeeds. A TavrinError from the start falls back to polling.
 */
#include "worker/notify_intake.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "notify/listener.hpp"
#include "notify/notify_message.hpp"

namespace tavrin::worker {

std::optional<notify::PayloadReceiver> setup_notify_listener(const std::shared_ptr<const context::AppContext>& ctx) {
  if (ctx->database_url.kind() != database_url::DatabaseKind::PostgreSql) {
    TAVRIN_LOG_INFO("tavrin::worker", "Non-PostgreSQL database detected, using polling only");
    return std::nullopt;
  }
  if (!ctx->settings.use_listen_notify) {
    TAVRIN_LOG_INFO("tavrin::worker", "LISTEN/NOTIFY disabled by config, using polling only");
    return std::nullopt;
  }
  TAVRIN_LOG_INFO("tavrin::worker", "PostgreSQL detected, enabling LISTEN/NOTIFY for immediate job processing");
  try {
    notify::StartedListener started = notify::NotifyManager(ctx).start_listener();
    TAVRIN_LOG_INFO("tavrin::worker",
                    "LISTEN started on '{}_jobs' channel - jobs will be processed immediately when notified",
                    ctx->app_name);
    // Only the receiver is kept from the started listener.
    return std::move(started.receiver);
  } catch (const TavrinError& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "Could not start the NOTIFY listener, using polling only: {}", e.what());
    return std::nullopt;
  }
}

bool should_handle_notify(const std::optional<config::QueueSelector>& queues, std::string_view payload) {
  std::string queue(payload);
  // Only payloads that begin with a brace are parsed as JSON. Any other text is taken whole as the
  // queue name.
  if (payload.starts_with('{')) {
    try {
      queue = notify::read_notify_message(payload).queue;
    } catch (const std::invalid_argument& e) {
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to parse legacy JSON NOTIFY '{}': {}", payload, e.what());
      // A malformed JSON payload is handled rather than dropped.
      return true;
    }
  }
  TAVRIN_LOG_TRACE("tavrin::worker", "Received NOTIFY for queue: {}", queue);
  // An absent selector, or one that selects all queues, accepts every payload before any name is
  // compared.
  if (!queues || queues->is_all()) return true;
  const auto names = queues->exact_names();
  if (std::find(names.begin(), names.end(), queue) != names.end()) return true;
  // Wildcard prefixes are tried only after no exact name matched. For example, the prefix "mail"
  // accepts the queue "mailers".
  const auto prefixes = queues->wildcard_prefixes();
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return queue.starts_with(prefix); });
}

std::size_t drain_pending_notifies(notify::PayloadChannel& channel) {
  std::size_t drained = 0;
  while (channel.try_receive()) ++drained;
  return drained;
}

}  // namespace tavrin::worker
