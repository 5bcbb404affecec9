// The operator's lookup of a recurring task by its key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::admin_recurring {

// What a manual run takes from the task's row; a column that is NULL or not
// of its type is absent.
struct Task {
  std::optional<std::string> class_name;
  std::optional<std::string> queue_name;
  std::optional<std::int32_t> priority;
  std::optional<std::string> arguments;  // JSON text
};

// The first row with this key, none when there is none.
std::optional<Task> find_by_key(db::Connection& conn, const TableConfig& tables, const std::string& key);

// The row with this id and its key (empty when unreadable), none when there is none.
struct KeyedTask {
  std::string key;
  Task task;
};
std::optional<KeyedTask> find_by_id(db::Connection& conn, const TableConfig& tables, std::int64_t id);

}  // namespace tavrin::query_builder::admin_recurring
