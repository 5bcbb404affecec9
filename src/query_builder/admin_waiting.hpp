// Statements of the operator's controls over waiting jobs: blocked rows taken
// under a row lock and removed in chunks, scheduled rows cancelled.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "entities/tavrin_blocked_executions.hpp"
#include "query_builder/statement.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::admin_waiting {

using Blocked = entities::tavrin_blocked_executions::Model;

// The job's blocked row, locked until the caller's transaction ends
// (PostgreSQL and MySQL), so a concurrent release of the same row waits.
std::optional<Blocked> find_blocked_by_job_id_for_update(db::Connection& conn, const TableConfig& tables,
                                                         std::int64_t job_id);

// Blocked rows of the job class (the jobs row's) and of the queue (the blocked
// row's); an absent filter applies no condition. In the database's order.
std::vector<Blocked> find_blocked(db::Connection& conn, const TableConfig& tables,
                                  const std::optional<std::string>& class_name,
                                  const std::optional<std::string>& queue_name, Lock lock);

// Deletes chunk by chunk within the backend's bound-value limit.
std::uint64_t delete_blocked_by_ids(db::Connection& conn, const TableConfig& tables, std::span<const std::int64_t> ids);

std::uint64_t delete_scheduled_by_job_id(db::Connection& conn, const TableConfig& tables, std::int64_t job_id);

}  // namespace tavrin::query_builder::admin_waiting
