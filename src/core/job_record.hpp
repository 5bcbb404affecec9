// The job record the client hands to a single enqueue: the native value of
// the Python ActiveJob, without its logger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/conflicts.hpp"
#include "db/value.hpp"

namespace tavrin::core {

struct JobRecord {
  std::optional<std::int64_t> id;
  std::string queue_name;
  std::string class_name;
  std::string arguments;  // JSON text of the call
  std::int32_t priority = 0;
  std::int32_t executions = 0;
  std::string active_job_id;
  db::Timestamp scheduled_at;
  std::optional<db::Timestamp> finished_at;
  std::optional<std::string> concurrency_key;
  std::optional<std::int32_t> concurrency_limit;
  context::ConcurrencyConflict concurrency_on_conflict = context::ConcurrencyConflict::Block;
  std::optional<db::Timestamp> created_at;
  std::optional<db::Timestamp> updated_at;

  // "ActiveJob { logger: ActiveLogger, id: None, queue_name: \"default\", ... }",
  // as the enqueue logs show it.
  std::string debug_text() const;
};

}  // namespace tavrin::core
