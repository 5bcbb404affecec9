// A row of the jobs table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "db/value.hpp"

namespace tavrin::entities::tavrin_jobs {

struct Model {
  std::int64_t id = 0;
  std::string queue_name;
  std::string class_name;
  // JSON text written by the enqueuer.
  std::optional<std::string> arguments;
  std::int32_t priority = 0;
  std::optional<std::string> active_job_id;
  std::optional<db::Timestamp> scheduled_at;
  std::optional<db::Timestamp> finished_at;
  std::optional<std::string> concurrency_key;
  db::Timestamp created_at;
  db::Timestamp updated_at;

  // Reads each field from the column prefix + field name; throws db::DbError.
  static Model from_query_result(const db::Row& row, std::string_view prefix);
  // "Model { id: 1, ... }", as log lines show the record.
  std::string debug_text() const;

  bool operator==(const Model&) const = default;
};

}  // namespace tavrin::entities::tavrin_jobs
