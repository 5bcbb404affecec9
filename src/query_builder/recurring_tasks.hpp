// Statements of the recurring-tasks table, which mirrors the schedule file
// (static rows) beside tasks made by other means.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::recurring_tasks {

// One static task as the schedule file states it.
struct StaticTask {
  std::string key;
  std::string schedule;
  std::string class_name;
  std::string arguments;  // a JSON array
  std::optional<std::string> queue_name;
  std::int32_t priority = 0;
};

// Inserts the task, or takes the new values into the row of its key (command
// and description NULL, static true). updated_at becomes `now` only when a
// value changed; created_at and the id stay. Returns the affected-row count.
std::uint64_t upsert_static(db::Connection& conn, const query_builder::TableConfig& tables, const StaticTask& task,
                            db::Timestamp now);

// Deletes the static rows whose key is not in `keep`; rows made by other
// means stay. Returns how many went.
std::uint64_t delete_static_except(db::Connection& conn, const query_builder::TableConfig& tables,
                                   std::span<const std::string> keep);

}  // namespace tavrin::query_builder::recurring_tasks
