// One-row inserts run for the id of the new row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "query_builder/statement.hpp"

namespace tavrin::query_builder {

// The new row's id: RETURNING "id" on PostgreSQL, the last insert id elsewhere.
std::int64_t insert_returning_id(db::Connection& conn, Insert statement);

// Inserts unless a row with the same `conflict_column` value exists; that row
// is left unchanged and the result is 0.
std::int64_t insert_if_absent(db::Connection& conn, Insert statement, std::string conflict_column);
// The same for a unique key over several columns.
std::int64_t insert_if_absent(db::Connection& conn, Insert statement, std::vector<std::string> conflict_columns);

}  // namespace tavrin::query_builder
