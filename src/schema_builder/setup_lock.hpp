// Serializes set-ups of one table set across processes: without it, two
// servers creating the same tables at once fail each other (PostgreSQL's
// catalog races, "relation ... already exists").
#pragma once

#include <string>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::schema_builder {

// A session lock on `conn` named after the table set, held for the guard's
// lifetime: PostgreSQL advisory lock, MySQL named lock; SQLite serializes its
// writers by itself. Throws db::DbError when the lock cannot be had.
class SetupLock {
 public:
  SetupLock(db::Connection& conn, const query_builder::TableConfig& tables);
  ~SetupLock();

  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;

 private:
  db::Connection& conn_;
  db::Value key_;
};

}  // namespace tavrin::schema_builder
