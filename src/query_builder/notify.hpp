// The wake-up notification of PostgreSQL's LISTEN/NOTIFY.
#pragma once

#include <string_view>

#include "db/connection.hpp"

namespace tavrin::query_builder::notify {

// `SELECT pg_notify(channel, payload)` as a statement of its own (PostgreSQL only).
void pg_notify(db::Connection& conn, std::string_view channel, std::string_view payload);

}  // namespace tavrin::query_builder::notify
