// The three backends every database test runs on. A server that cannot be
// reached fails the test: database tests are never skipped.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/pool.hpp"

namespace tavrin::test_support {

std::vector<db::Backend> all_backends();

// PostgreSQL and MySQL from TAVRIN_TEST_POSTGRES_URL / TAVRIN_TEST_MYSQL_URL
// (defaults: the local servers, database "test"); SQLite a fresh temporary file.
db::ConnectConfig test_config(db::Backend backend);

std::shared_ptr<db::Pool> test_pool(db::Backend backend, db::PoolOptions options = {});

// A table-name prefix no other test or run uses.
std::string unique_prefix();

// Drops every table whose name starts with `prefix` (children first).
void drop_tables_with_prefix(db::Connection& conn, const std::string& prefix);

// gtest parameter names: "Postgres", "MySql", "Sqlite".
std::string backend_param_name(db::Backend backend);

}  // namespace tavrin::test_support

namespace tavrin::db {
// Readable parameter names in gtest output.
inline void PrintTo(Backend backend, std::ostream* os) { *os << backend_name(backend); }
}  // namespace tavrin::db
