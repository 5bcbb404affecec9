// Creates the job tables in a database and lists what it holds.
// Usage: tavrin_schema_demo [database-url]   (default: sqlite://tavrin_demo.db)
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "context/table_config.hpp"
#include "database_url/connect_config.hpp"
#include "db/pool.hpp"
#include "logging/install.hpp"
#include "schema_builder/probe.hpp"
#include "schema_builder/setup.hpp"

namespace {

// Returns the SQL that lists table names for each backend, each aliased to "name" so the loop in
// main reads one column. On SQLite, tables whose names start with "sqlite_" are left out.
const char* list_tables_sql(tavrin::db::Backend backend) {
  switch (backend) {
    case tavrin::db::Backend::Postgres:
      return "SELECT tablename AS name FROM pg_tables WHERE schemaname = current_schema() ORDER BY 1";
    case tavrin::db::Backend::MySql:
      return "SELECT table_name AS name FROM information_schema.tables WHERE table_schema = DATABASE() "
             "ORDER BY 1";
    case tavrin::db::Backend::Sqlite:
      return "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY 1";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin;
  // With no argument, a local SQLite file is used.
  const char* url_text = argc > 1 ? argv[1] : "sqlite://tavrin_demo.db";
  try {
    logging::install_from_env();
    const auto url = database_url::DatabaseUrl::parse(url_text);
    // One connection is enough, since main acquires only one and holds it throughout.
    auto pool = db::Pool::create(database_url::to_connect_config(url), {.max_connections = 1});
    auto conn = pool->acquire();
    const context::TableConfig tables;
    fmt::print("database: {} ({})\n", url.masked(), database_url::display_name(url.kind()));
    // The check runs before and after set-up, which shows what setup_database created.
    fmt::print("tables present before set-up: {}\n", schema_builder::check_tables_exist(*conn, tables));
    schema_builder::setup_database(*conn, tables);
    fmt::print("tables present after set-up: {}\n", schema_builder::check_tables_exist(*conn, tables));
    // Lists every table in the current schema or database, not just the job tables.
    for (const auto& row : conn->query(list_tables_sql(conn->backend()))) fmt::print("  {}\n", row.get_string("name"));
  } catch (const std::exception& e) {
    // Any failure in parsing, connecting or set-up prints its text and exits with 1.
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
