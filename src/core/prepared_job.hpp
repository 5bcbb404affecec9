// One job of a bulk enqueue, prepared by the client with its complete
// arguments document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/conflicts.hpp"
#include "db/value.hpp"

namespace tavrin::core {

struct PreparedJob {
  std::optional<std::int32_t> concurrency_limit;  // 1 when absent
  std::string class_name;
  std::string queue_name;
  std::string active_job_id;
  std::string arguments;  // the whole document, stored as it is
  std::optional<std::string> concurrency_key;
  std::int32_t priority = 0;
  std::optional<db::Timestamp> scheduled_at;  // absent: due at the batch time
  context::ConcurrencyConflict concurrency_on_conflict = context::ConcurrencyConflict::Block;
};

}  // namespace tavrin::core
