// A row of the pauses table: a paused queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "db/value.hpp"

namespace tavrin::entities::tavrin_pauses {

struct Model {
  std::int64_t id = 0;
  std::string queue_name;
  db::Timestamp created_at;

  // Reads each field from the column prefix + field name; throws db::DbError.
  static Model from_query_result(const db::Row& row, std::string_view prefix);

  bool operator==(const Model&) const = default;
};

}  // namespace tavrin::entities::tavrin_pauses
