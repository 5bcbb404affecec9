// create_tables() and ping(): the set-up calls, which wait on the database on
// the caller's thread. A database failure is an answer (false, with an ERROR
// line), not an error; a pool closed meanwhile is the closed client's error.
#include <string_view>

#include "client/client.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "schema_builder/setup.hpp"

namespace tavrin::client {
namespace {

// A close() on another thread may come between the check and the checkout.
void throw_if_closed(const db::DbError& error) {
  if (error.kind() == db::ErrorKind::PoolClosed) throw_client_closed();
}

std::string debug_form(const db::DbError& error) { return TavrinError::database(error).debug_string(); }

// "app" for "app_jobs"; "tavrin" when the name has no such suffix.
std::string_view table_prefix(std::string_view jobs_table) {
  constexpr std::string_view suffix = "_jobs";
  if (jobs_table.ends_with(suffix)) return jobs_table.substr(0, jobs_table.size() - suffix.size());
  return "tavrin";
}

}  // namespace

bool Client::create_tables() const {
  const std::shared_ptr<const context::AppContext> ctx = context();
  const std::shared_ptr<db::Pool> db = pool();
  try {
    db::PooledConnection conn = db->acquire();
    schema_builder::setup_database(*conn, ctx->table_config);
  } catch (const db::DbError& error) {
    throw_if_closed(error);
    TAVRIN_LOG_ERROR("tavrin::types", "Failed to create tables: {}", debug_form(error));
    return false;
  }
  TAVRIN_LOG_INFO("tavrin::types", "Database tables created successfully with prefix: {}",
                  table_prefix(ctx->table_config.jobs));
  return true;
}

bool Client::ping() const {
  const std::shared_ptr<db::Pool> db = pool();
  try {
    db->acquire()->ping();
  } catch (const db::DbError& error) {
    throw_if_closed(error);
    TAVRIN_LOG_ERROR("tavrin::types", "Ping failed: {}", debug_form(error));
    return false;
  }
  return true;
}

}  // namespace tavrin::client
