// Statements of the operator's controls over waiting jobs: rows taken under a
// row lock and removed in chunks, addressed by the job's id (the Python
// methods) or by the row's own id (the dashboard).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "entities/tavrin_blocked_executions.hpp"
#include "entities/tavrin_scheduled_executions.hpp"
#include "query_builder/statement.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::admin_waiting {

using Blocked = entities::tavrin_blocked_executions::Model;
using Scheduled = entities::tavrin_scheduled_executions::Model;

// Which id names the waiting row.
enum class IdKind { Job, Row };

struct RowRef {
  IdKind kind = IdKind::Job;
  std::int64_t id = 0;
};

// The row, locked until the caller's transaction ends (PostgreSQL and MySQL),
// so a concurrent release or promotion of the same row waits, and one that
// took it first leaves nothing to find.
std::optional<Blocked> find_blocked_for_update(db::Connection& conn, const TableConfig& tables, RowRef ref);
std::optional<Scheduled> find_scheduled_for_update(db::Connection& conn, const TableConfig& tables, RowRef ref);

// Blocked rows of the job class (the jobs row's) and of the queue (the blocked
// row's); an absent filter applies no condition. In the database's order.
std::vector<Blocked> find_blocked(db::Connection& conn, const TableConfig& tables,
                                  const std::optional<std::string>& class_name,
                                  const std::optional<std::string>& queue_name, Lock lock);

// Deletes chunk by chunk within the backend's bound-value limit.
std::uint64_t delete_blocked_by_ids(db::Connection& conn, const TableConfig& tables, std::span<const std::int64_t> ids);

std::uint64_t delete_scheduled_by_id(db::Connection& conn, const TableConfig& tables, std::int64_t id);

}  // namespace tavrin::query_builder::admin_waiting
