/*
 * Derives the channel name, decides through the process-wide throttle whether a notification is
 * due, and runs pg_notify. notify_queue combines the two in order: the throttle check, then the
 * send.
 */
#include "notify/sender.hpp"

#include <fmt/format.h>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "notify/throttle.hpp"
#include "query_builder/notify.hpp"
#include "utils/utf8.hpp"

namespace tavrin::notify {
namespace {

// PostgreSQL's longest identifier (NAMEDATALEN - 1), in bytes.
constexpr std::size_t kMaxChannelBytes = 63;

}  // namespace

std::string channel_name(std::string_view app_name) {
  // LISTEN cuts a longer name to the identifier limit, never inside a
  // character, and pg_notify refuses it: the sender cuts it the same way.
  return std::string(clip_utf8(fmt::format("{}_jobs", app_name), kMaxChannelBytes));
}

bool should_send_notify(const context::AppContext& ctx, std::string_view key) {
  if (ctx.database_url.kind() != database_url::DatabaseKind::PostgreSql) return false;
  if (!ctx.settings.use_listen_notify) return false;
  const Duration& interval = ctx.settings.notify_throttle_interval;
  // A zero interval skips the throttle entirely, so nothing is recorded for the key.
  if (interval.is_zero()) return true;
  const auto now = NotifyThrottle::Clock::now();
  // The configured interval is converted to the steady clock's tick, truncating any fraction of a
  // tick.
  return last_notify().should_emit(key, now, std::chrono::duration_cast<NotifyThrottle::Clock::duration>(
                                                 interval.to_chrono()));
}

void send_notify(std::string_view app_name, db::Connection& conn, std::string_view payload) {
  const std::string channel = channel_name(app_name);
  try {
    query_builder::notify::pg_notify(conn, channel, payload);
  } catch (const db::DbError& e) {
    TAVRIN_LOG_WARN("tavrin::notify", "Failed to send NOTIFY on channel {}: {}", channel, e.what());
    // The database error is logged here and rethrown wrapped, so callers see a TavrinError.
    throw TavrinError::database(e);
  }
  TAVRIN_LOG_TRACE("tavrin::notify", "NOTIFY sent on channel {}: {}", channel, payload);
}

bool notify_queue(const context::AppContext& ctx, db::Connection& conn, std::string_view queue_name) {
  // Returning false means no statement was run on conn.
  if (!should_send_notify(ctx, queue_name)) return false;
  send_notify(ctx.app_name, conn, queue_name);
  return true;
}

}  // namespace tavrin::notify
