// Statements that find and remove the rows of dead processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "entities/tavrin_processes.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::processes {

// Rows whose heartbeat is older than `cutoff`, but never `exclude`. With
// `skip_locked` (PostgreSQL, MySQL) rows another transaction holds are left
// for a later pass. No order, no limit.
std::vector<entities::tavrin_processes::Model> find_prunable(db::Connection& conn, const TableConfig& tables,
                                                             db::Timestamp cutoff, std::optional<std::int64_t> exclude,
                                                             bool skip_locked);

// Deletes the row only while its heartbeat is still older than `cutoff`:
// 0 when it is gone or beat again since it was found stale.
std::uint64_t delete_if_stale(db::Connection& conn, const TableConfig& tables, std::int64_t id, db::Timestamp cutoff);

// The first row the database returns with both `pid` and `hostname`.
std::optional<entities::tavrin_processes::Model> find_by_pid_and_hostname(db::Connection& conn,
                                                                          const TableConfig& tables, std::int32_t pid,
                                                                          const std::string& hostname);

}  // namespace tavrin::query_builder::processes
