// Sending the wake-up notification for a queue that got ready jobs
// (PostgreSQL only; elsewhere workers rely on polling).
#pragma once

#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "db/connection.hpp"

namespace tavrin::notify {

// "{app_name}_jobs", letter case and characters kept, cut to PostgreSQL's
// 63-byte identifier limit at a character boundary as the server cuts it, so
// the sender and every listener of the name meet on one channel.
std::string channel_name(std::string_view app_name);

// Whether a notification for `key` is wanted now: only on PostgreSQL with
// use_listen_notify on, and at most once per notify_throttle_interval per key
// across the whole process (an interval of 0 never throttles). An allowed key
// is recorded before anything is sent, so a failed send still throttles it.
bool should_send_notify(const context::AppContext& ctx, std::string_view key);

// Runs `SELECT pg_notify(channel, payload)` on `conn`, as a statement of its
// own. A failure is logged at WARN and thrown as TavrinError (Database).
void send_notify(std::string_view app_name, db::Connection& conn, std::string_view payload);

// What every sender does for a queue that got ready jobs: should_send_notify,
// then send_notify with the queue name as payload. True when a NOTIFY was sent;
// throws what send_notify throws.
bool notify_queue(const context::AppContext& ctx, db::Connection& conn, std::string_view queue_name);

}  // namespace tavrin::notify
