// The bookkeeping of one execution's resumable steps, shared by its
// Continuable and every step object that declares or runs a step. One mutex
// guards it, held only for the bookkeeping itself, never while job code runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "continuation/continuation_state.hpp"
#include "runtime/cancellation_token.hpp"

namespace tavrin::continuation {

// A step declared against the rules (InvalidStep) or a stop the job must
// make now (Interrupted); the binding raises the matching Python exception.
class StepError : public std::runtime_error {
 public:
  enum class Kind { InvalidStep, Interrupted };
  StepError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// How a declared step starts.
struct StepStart {
  bool skip = false;     // completed in an earlier execution
  bool resumed = false;  // the saved current step
  std::optional<nlohmann::json> saved_cursor;  // the cursor the saved state holds for it
};

// What the invocation reads back once the job's code has run.
struct StateSnapshot {
  ContinuationState state;
  std::int32_t resumptions = 0;
  bool has_progress = false;
};

class ContinuationContext {
 public:
  ContinuationContext(ContinuationState state, std::int32_t resumptions,
                      std::optional<runtime::CancellationToken> shutdown_token);

  // The order, nesting and isolation checks of a new step; throws StepError.
  // The isolation stop is raised after the name has been recorded.
  StepStart declare(const std::string& name, bool isolated);
  // A step's body starts (callback called or block entered).
  void begin_running(const std::string& name);
  // A step's body ended, normally or not.
  void end_running(bool cursor_moved);
  // A step's body ended normally.
  void complete(const std::string& name);
  // set() and advance() record the step's new cursor.
  void record_cursor(const std::string& name, const nlohmann::json& cursor);
  // Throws StepError(Interrupted) once the shutdown token is cancelled.
  void checkpoint(const std::string& name, const std::optional<nlohmann::json>& cursor) const;

  StateSnapshot snapshot() const;
  std::int32_t resumptions() const;
  // "Continuable(resumptions=0, completed=[], current=None)"
  std::string repr() const;

 private:
  mutable std::mutex mutex_;
  ContinuationState state_;
  std::int32_t resumptions_;
  std::optional<runtime::CancellationToken> shutdown_token_;
  std::optional<std::string> running_step_;
  std::vector<std::string> seen_steps_;
  bool has_progress_ = false;
  bool isolated_seen_ = false;
  bool did_work_ = false;
};

}  // namespace tavrin::continuation
