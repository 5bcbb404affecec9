// A row of the processes table: one registered process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "db/value.hpp"

namespace tavrin::entities::tavrin_processes {

struct Model {
  std::int64_t id = 0;
  std::string kind;
  db::Timestamp last_heartbeat_at;
  std::optional<std::int64_t> supervisor_id;
  std::int32_t pid = 0;
  std::optional<std::string> hostname;
  // JSON text.
  std::optional<std::string> metadata;
  db::Timestamp created_at;
  std::string name;

  // Reads each field from the column prefix + field name; throws db::DbError.
  static Model from_query_result(const db::Row& row, std::string_view prefix);
  // "Model { id: 1, ... }", as log lines show the record.
  std::string debug_text() const;

  bool operator==(const Model&) const = default;
};

}  // namespace tavrin::entities::tavrin_processes
