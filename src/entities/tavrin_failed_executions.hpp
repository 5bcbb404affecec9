// A row of the failed executions table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "db/value.hpp"

namespace tavrin::entities::tavrin_failed_executions {

struct Model {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::optional<std::string> error;
  db::Timestamp created_at;

  // Reads each field from the column prefix + field name; throws db::DbError.
  static Model from_query_result(const db::Row& row, std::string_view prefix);

  bool operator==(const Model&) const = default;
};

}  // namespace tavrin::entities::tavrin_failed_executions
