// What running a job leaves for the outcome step besides its result: whether
// to enqueue it again, when and with which document, and the resumable-step
// progress it made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "continuation/continuation_state.hpp"
#include "db/value.hpp"

namespace tavrin::transitions {

// A follow-up job due at `scheduled_at`.
struct RetryInfo {
  db::Timestamp scheduled_at;
  std::string arguments;  // the document to store when no continuation document replaces it
};

struct ContinuationInfo {
  continuation::ContinuationState state;
  std::int32_t resumptions = 0;
  // While the job runs: its document without the two continuation keys.
  // Once it is to be enqueued again: the whole document the follow-up stores.
  nlohmann::json original_args;
};

// Filled by one execution of one job; never shared between executions.
struct RunOutputs {
  std::optional<RetryInfo> retry_info;
  std::optional<ContinuationInfo> continuation_info;
};

}  // namespace tavrin::transitions
