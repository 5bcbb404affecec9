/*
 * Gives each schema test a database connection pool on one backend and table names that carry a
 * random suffix, and drops those tables again afterwards. open() must run first: it picks the
 * backend, makes a temporary file path for SQLite, builds the pool, pings the server, and fills
 * tables_. Every fresh_tables() call records its table set in to_drop_, and TearDown() drops each
 * recorded set before it closes the pool and deletes the SQLite files. insert, texts and count are
 * small SQL helpers that quote names for the backend in use.
 */
#include "schema_db_fixture.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/test_databases.hpp"
#include "db/quote.hpp"

namespace tavrin::schema_test {
namespace {

// Six characters drawn from 36 letters and digits; sizeof counts the trailing NUL, hence the minus
// one. The generator is static, so it is seeded only once per process.
std::string random_suffix() {
  static std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < 6; ++i) out += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return out;
}

// Only SQLite takes the file path; the other backends keep the shared test settings.
db::ConnectConfig config_for(db::Backend backend, const std::string& sqlite_path) {
  auto config = test_support::test_config(backend);
  if (backend == db::Backend::Sqlite) config.sqlite_path = sqlite_path;
  return config;
}

}  // namespace

void SchemaDbFixture::open(db::Backend backend) {
  backend_ = backend;
  if (backend == db::Backend::Sqlite) {
    sqlite_path_ = (std::filesystem::temp_directory_path() /
                    ("tavrin_schema_" + random_suffix() + ".db"))
                       .string();
  }
  db::PoolOptions options;
  // Two connections, so a test can hold one while the fixture takes another.
  options.max_connections = 2;
  options.acquire_timeout = std::chrono::seconds(10);
  options.connect_timeout = std::chrono::seconds(10);
  pool_ = db::Pool::create(config_for(backend, sqlite_path_), options);
  // An unreachable server fails the test here.
  conn()->ping();
  tables_ = fresh_tables();
}

// The TableConfig is copied into to_drop_ before anything else, so even tables that are never
// created get dropped; IF EXISTS makes that harmless.
query_builder::TableConfig SchemaDbFixture::fresh_tables(const std::string& stem) {
  to_drop_.push_back(query_builder::TableConfig::with_prefix(stem + random_suffix()));
  return to_drop_.back();
}

void SchemaDbFixture::TearDown() {
  if (pool_) {
    if (!to_drop_.empty()) {
      auto c = conn();
      for (const auto& t : to_drop_) {
        // Execution tables first: they refer to the jobs table.
        for (const std::string* name :
             {&t.ready_executions, &t.claimed_executions, &t.scheduled_executions,
              &t.failed_executions, &t.blocked_executions, &t.recurring_executions, &t.jobs,
              &t.recurring_tasks, &t.pauses, &t.processes, &t.semaphores}) {
          // Each name is quoted for the backend because the random prefix is part of it.
          c->execute("DROP TABLE IF EXISTS " + db::quote_ident(backend_, *name));
        }
      }
    }
    // The pool is closed only after the drops, because those drops need a connection from it.
    pool_->close(std::chrono::seconds(5));
  }
  if (!sqlite_path_.empty()) {
    // SQLite in WAL mode leaves the -wal and -shm files beside the database;
    // std::filesystem::remove just returns false for one that does not exist.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(sqlite_path_ + suffix);
  }
}

void SchemaDbFixture::insert(db::Connection& c, const std::string& table, const Cells& cells) {
  std::string sql = "INSERT INTO " + db::quote_ident(backend_, table) + " (";
  std::string values;
  db::Params params;
  for (const auto& [column, value] : cells) {
    if (!params.empty()) {
      sql += ", ";
      values += ", ";
    }
    db::append_quoted_ident(sql, backend_, column);
    params.push_back(value);
    // The value is pushed before the placeholder is written, so numbering starts at 1: two cells
    // give "($1, $2)" on PostgreSQL.
    db::append_placeholder(values, backend_, params.size());
  }
  c.execute(sql + ") VALUES (" + values + ")", params);
}

std::vector<std::string> SchemaDbFixture::texts(db::Connection& c, const std::string& sql,
                                                const db::Params& params) {
  std::vector<std::string> out;
  // A SQL NULL comes back as the text "NULL", which cannot be told apart from a stored string
  // "NULL".
  for (const db::Row& row : c.query(sql, params)) out.push_back(row.get_opt_string(0).value_or("NULL"));
  return out;
}

std::int64_t SchemaDbFixture::count(db::Connection& c, const std::string& table) {
  // COUNT(*) always returns one row, so the optional from query_one is dereferenced without a
  // check.
  return c.query_one("SELECT COUNT(*) FROM " + db::quote_ident(backend_, table))->get_i64(0);
}

// Gives each parameterised test the backend's name as its suffix.
std::string backend_label(const testing::TestParamInfo<db::Backend>& info) {
  return std::string(db::backend_name(info.param));
}

db::Timestamp whole_second(int offset_seconds) {
  // Flooring drops the sub-second part before the offset is added, so whole_second(-5) is exactly
  // five seconds before the current second.
  return std::chrono::floor<std::chrono::seconds>(db::now_utc()) +
         std::chrono::seconds(offset_seconds);
}

}  // namespace tavrin::schema_test
