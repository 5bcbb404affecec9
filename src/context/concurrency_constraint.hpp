// The concurrency limit that applies to one new job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/conflicts.hpp"

namespace tavrin::context {

struct ConcurrencyConstraint {
  std::string key;  // "{group}/{key}", or the group alone
  std::int32_t limit = 1;
  std::optional<std::int64_t> duration_seconds;
  ConcurrencyConflict on_conflict = ConcurrencyConflict::Block;

  bool operator==(const ConcurrencyConstraint&) const = default;
};

}  // namespace tavrin::context
