// The dashboard's reads of the recurring tasks, in key order. A cell that is
// NULL or of another type reads as the field's default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::dashboard_recurring {

struct TaskRow {
  std::int64_t id = 0;
  std::string key;
  std::string class_name;
  std::string schedule;
  std::string queue_name = "default";
  std::int32_t priority = 0;
  std::optional<std::string> description;
};

std::vector<TaskRow> tasks(db::Connection& conn, const TableConfig& tables);

struct TaskTimes {
  std::int64_t id = 0;
  std::string schedule;
  // The latest run recorded for the task's key, by the scheduler or by hand.
  std::optional<db::Timestamp> last_run_at;
};

// One index probe of the recurring executions per task.
std::vector<TaskTimes> task_times(db::Connection& conn, const TableConfig& tables);

}  // namespace tavrin::query_builder::dashboard_recurring
