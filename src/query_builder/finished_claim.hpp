// A job that finished with nothing else to store: its claim deleted and the
// job marked finished by one statement, atomic without a transaction, where
// the backend can modify two tables in one statement (PostgreSQL's WITH).
#pragma once

#include <cstdint>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::finished_claim {

bool in_one_statement(db::Backend backend);

// Deletes the claim and, only when it was there, marks its job finished.
// False: the claim was gone, and nothing changed. Throws db::DbError.
bool store(db::Connection& conn, const TableConfig& tables, std::int64_t claimed_id, std::int64_t job_id,
           db::Timestamp now);

}  // namespace tavrin::query_builder::finished_claim
