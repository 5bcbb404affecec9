// A row of the scheduled executions table: a job due at a later time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "db/value.hpp"

namespace tavrin::entities::tavrin_scheduled_executions {

struct Model {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::string queue_name;
  std::int32_t priority = 0;
  db::Timestamp scheduled_at;
  db::Timestamp created_at;

  // Reads each field from the column prefix + field name; throws db::DbError.
  static Model from_query_result(const db::Row& row, std::string_view prefix);

  bool operator==(const Model&) const = default;
};

}  // namespace tavrin::entities::tavrin_scheduled_executions
