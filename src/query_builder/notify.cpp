#include "query_builder/notify.hpp"

#include <string>

namespace tavrin::query_builder::notify {

void pg_notify(db::Connection& conn, std::string_view channel, std::string_view payload) {
  // pg_notify takes the channel as text: no identifier quoting, case kept.
  conn.execute("SELECT pg_notify($1, $2)", {std::string(channel), std::string(payload)});
}

}  // namespace tavrin::query_builder::notify
