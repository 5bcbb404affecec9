/*
 * Database helpers shared by the backend-parameterised tests. Names for prefixes and SQLite files
 * come from unique_prefix, so concurrent test runs and tests within a run do not collide.
 * test_config picks each backend's connection settings, which test_pool turns into a pool.
 * drop_tables_with_prefix lists the tables that start with a prefix and drops them in the way each
 * backend needs.
 */
#include "support/test_databases.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "database_url/connect_config.hpp"
#include "database_url/database_url.hpp"
#include "db/quote.hpp"
#include "db/transaction.hpp"

namespace tavrin::test_support {

std::vector<db::Backend> all_backends() {
  // This is the order in which test instances run for each parameterised suite.
  return {db::Backend::Sqlite, db::Backend::Postgres, db::Backend::MySql};
}

std::string backend_param_name(db::Backend backend) {
  switch (backend) {
    case db::Backend::Postgres: return "Postgres";
    case db::Backend::MySql: return "MySql";
    case db::Backend::Sqlite: return "Sqlite";
  }
  // This is reached only for a value outside the three listed backends.
  return "Unknown";
}

std::string unique_prefix() {
  static std::atomic<int> counter{0};
  static const auto seed = std::random_device{}();
  // The result is "t", then the low 24 bits of a per-run random seed in hex, then the pid and a
  // counter, for example "t3fa2c1_1234_0". The leading letter keeps it a valid identifier start.
  return fmt::format("t{:x}_{}_{}", seed & 0xffffff, ::getpid(), counter++);
}

db::ConnectConfig test_config(db::Backend backend) {
  // The test script may point the suites at other servers.
  const char* url = backend == db::Backend::Postgres ? std::getenv("TAVRIN_TEST_POSTGRES_URL")
                    : backend == db::Backend::MySql  ? std::getenv("TAVRIN_TEST_MYSQL_URL")
                                                     : nullptr;
  // A set, non-empty environment URL overrides the local defaults. SQLite never reads one, and
  // both branches use a 5-second connect timeout.
  if (url && *url) {
    auto config = database_url::to_connect_config(database_url::DatabaseUrl::parse(url));
    config.connect_timeout = std::chrono::seconds(5);
    return config;
  }
  db::ConnectConfig config;
  config.backend = backend;
  config.connect_timeout = std::chrono::seconds(5);
  switch (backend) {
    case db::Backend::Postgres:
      config.host = "127.0.0.1";
      config.port = 5432;
      config.user = "postgres";
      config.database = "test";
      break;
    case db::Backend::MySql:
      config.host = "127.0.0.1";
      config.port = 3306;
      config.user = "root";
      config.database = "test";
      break;
    case db::Backend::Sqlite: {
      auto dir = std::filesystem::temp_directory_path() / "tavrin-tests";
      std::filesystem::create_directories(dir);
      // Each SQLite pool gets its own file under the temp directory's tavrin-tests folder.
      config.sqlite_path = (dir / (unique_prefix() + ".db")).string();
      break;
    }
  }
  return config;
}

std::shared_ptr<db::Pool> test_pool(db::Backend backend, db::PoolOptions options) {
  return db::Pool::create(test_config(backend), options);
}

void drop_tables_with_prefix(db::Connection& conn, const std::string& prefix) {
  const auto backend = conn.backend();
  std::string sql;
  switch (backend) {
    case db::Backend::Postgres:
      // Postgres names the prefix once as $1, while the other two queries use it twice, which is
      // why a second copy is pushed.
      sql = "SELECT tablename AS name FROM pg_tables WHERE schemaname = current_schema() AND "
            "starts_with(tablename, $1)";
      break;
    case db::Backend::MySql:
      sql = "SELECT table_name AS name FROM information_schema.tables WHERE table_schema = DATABASE() "
            "AND LEFT(table_name, CHAR_LENGTH(?)) = ?";
      break;
    case db::Backend::Sqlite:
      sql = "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, length(?)) = ?";
      break;
  }
  db::Params params{prefix};
  if (backend != db::Backend::Postgres) params.push_back(prefix);
  std::vector<std::string> names;
  for (const auto& row : conn.query(sql, params)) names.push_back(row.get_string("name"));
  // When no table has the prefix, no statement is run.
  if (names.empty()) return;
  if (backend == db::Backend::Postgres) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + db::quote_ident(backend, n);
    // One statement drops every table, and CASCADE lets it proceed despite foreign keys between
    // them.
    conn.execute("DROP TABLE IF EXISTS " + list + " CASCADE");
    return;
  }
  // MySQL and SQLite drop tables one at a time, with foreign key checks switched off so the order
  // of drops does not matter; the checks are switched back on afterwards.
  if (backend == db::Backend::MySql) conn.execute("SET FOREIGN_KEY_CHECKS = 0");
  if (backend == db::Backend::Sqlite) conn.execute("PRAGMA foreign_keys = OFF");
  for (const auto& n : names) conn.execute("DROP TABLE IF EXISTS " + db::quote_ident(backend, n));
  if (backend == db::Backend::MySql) conn.execute("SET FOREIGN_KEY_CHECKS = 1");
  if (backend == db::Backend::Sqlite) conn.execute("PRAGMA foreign_keys = ON");
}

}  // namespace tavrin::test_support
