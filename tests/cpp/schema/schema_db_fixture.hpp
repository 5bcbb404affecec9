// A fresh database per test on one backend, with tables under a prefix of the
// test's own so parallel runs never meet; the tables are dropped afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "query_builder/table_config.hpp"
#include "db/pool.hpp"
#include "db/value.hpp"

namespace tavrin::schema_test {

using Cells = std::vector<std::pair<std::string, db::Value>>;

class SchemaDbFixture : public testing::Test {
 protected:
  void open(db::Backend backend);
  void TearDown() override;

  db::Backend backend() const { return backend_; }
  db::PooledConnection conn() { return pool_->acquire(); }

  // A table set under "<stem><random>", dropped when the test ends.
  query_builder::TableConfig fresh_tables(const std::string& stem = "t_");

  // INSERT INTO <table> (<columns>) VALUES (<bound values>).
  void insert(db::Connection& c, const std::string& table, const Cells& cells);
  // The first column of every row, as text.
  std::vector<std::string> texts(db::Connection& c, const std::string& sql,
                                 const db::Params& params = {});
  std::int64_t count(db::Connection& c, const std::string& table);

  query_builder::TableConfig tables_;

 private:
  db::Backend backend_ = db::Backend::Sqlite;
  std::shared_ptr<db::Pool> pool_;
  std::string sqlite_path_;
  std::vector<query_builder::TableConfig> to_drop_;
};

// Runs on SQLite, PostgreSQL and MariaDB.
class SchemaOnEveryBackend : public SchemaDbFixture,
                             public testing::WithParamInterface<db::Backend> {
 protected:
  void SetUp() override { open(GetParam()); }
};

std::string backend_label(const testing::TestParamInfo<db::Backend>& info);

// A whole-second UTC time, plain to read in a failure.
db::Timestamp whole_second(int offset_seconds = 0);

}  // namespace tavrin::schema_test
