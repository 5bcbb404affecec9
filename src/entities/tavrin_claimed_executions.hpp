// A row of the claimed executions table: a job held by a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "db/value.hpp"

namespace tavrin::entities::tavrin_claimed_executions {

struct Model {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  // The holder's processes row id; absent when no process is recorded.
  std::optional<std::int64_t> process_id;
  db::Timestamp created_at;

  // Reads each field from the column prefix + field name; throws db::DbError.
  static Model from_query_result(const db::Row& row, std::string_view prefix);

  bool operator==(const Model&) const = default;
};

}  // namespace tavrin::entities::tavrin_claimed_executions
