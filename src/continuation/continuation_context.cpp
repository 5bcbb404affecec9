/*
 * Enforces the step rules of one execution and records its progress. declare checks each new step
 * name against the steps already seen, the saved current step and the saved completion order.
 * begin_running and end_running bracket a step's body, while complete and record_cursor change the
 * saved state. checkpoint throws once shutdown is requested, and snapshot hands the result back.
 * Every method holds the one mutex only for its own bookkeeping.
 */
#include "continuation/continuation_context.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace tavrin::continuation {
namespace {

constexpr const char* kContinuationContextTarget = "tavrin::continuation";

// Marked noreturn so each rule check below can call it as a bare guard with nothing after it.
[[noreturn]] void invalid(const std::string& message) { throw StepError(StepError::Kind::InvalidStep, message); }

}  // namespace

ContinuationContext::ContinuationContext(ContinuationState state, std::int32_t resumptions,
                                         std::optional<runtime::CancellationToken> shutdown_token)
    : state_(std::move(state)), resumptions_(resumptions), shutdown_token_(std::move(shutdown_token)) {}

StepStart ContinuationContext::declare(const std::string& name, bool isolated) {
  std::lock_guard lock(mutex_);
  // running_step_ is set by begin_running and cleared by end_running, so a declaration between
  // them is a step declared inside another step's body.
  if (running_step_) invalid(fmt::format("Step '{}' is nested inside step '{}'", name, *running_step_));
  if (std::find(seen_steps_.begin(), seen_steps_.end(), name) != seen_steps_.end()) {
    invalid(fmt::format("Step '{}' has already been encountered", name));
  }
  // While a saved current step is pending, only that step or an already completed one may be
  // declared. With current "b" and completed ["a"], "a" and "b" pass and "c" throws.
  if (state_.current && state_.current->first != name && !state_.is_completed(name)) {
    invalid(fmt::format("Step '{}' found, expected to resume from '{}'", name, state_.current->first));
  }
  const std::size_t seen = seen_steps_.size();
  // The n-th declared step must match the n-th saved completed step. With completed ["a", "b"],
  // declaring "b" first fails with expected 'a'; past the saved list, any order is accepted.
  if (seen < state_.completed.size() && state_.completed[seen] != name) {
    invalid(fmt::format("Step '{}' found, expected to see '{}'", name, state_.completed[seen]));
  }
  // Recorded before the isolation check, so a step stopped by it still counts as seen and cannot
  // be declared again in this execution.
  seen_steps_.push_back(name);
  if (isolated) isolated_seen_ = true;
  // isolated_seen_ never resets. After step "a" completes, an isolated "b" throws. Once an
  // isolated step has run and done work, every later declaration throws.
  if (isolated_seen_ && did_work_) {
    throw StepError(StepError::Kind::Interrupted, fmt::format("Isolated step '{}' requires separate execution", name));
  }
  StepStart start;
  start.skip = state_.is_completed(name);
  start.resumed = state_.current && state_.current->first == name;
  // get_cursor yields a cursor only when the saved current step is this one; a skipped step gets
  // none.
  if (!start.skip) start.saved_cursor = state_.get_cursor(name);
  return start;
}

void ContinuationContext::begin_running(const std::string& name) {
  std::lock_guard lock(mutex_);
  has_progress_ = true;
  running_step_ = name;
}

void ContinuationContext::end_running(bool cursor_moved) {
  std::lock_guard lock(mutex_);
  running_step_.reset();
  // An ended body counts as work only if its cursor moved, so a body that moved nothing does not
  // block a later isolated step.
  if (cursor_moved) did_work_ = true;
}

void ContinuationContext::complete(const std::string& name) {
  std::lock_guard lock(mutex_);
  state_.complete_step(name);
  did_work_ = true;
  has_progress_ = true;
}

void ContinuationContext::record_cursor(const std::string& name, const nlohmann::json& cursor) {
  std::lock_guard lock(mutex_);
  state_.set_current(name, cursor);
  has_progress_ = true;
}

void ContinuationContext::checkpoint(const std::string& name, const std::optional<nlohmann::json>& cursor) const {
  {
    std::lock_guard lock(mutex_);
    // With no token, or one not cancelled, this returns at once. The lock is released before
    // logging and throwing.
    if (!shutdown_token_ || !shutdown_token_->is_cancelled()) return;
  }
  TAVRIN_LOG_DEBUG(kContinuationContextTarget, "Checkpoint: interrupting job at step '{}' with cursor {}", name, cursor_debug(cursor));
  throw StepError(StepError::Kind::Interrupted, fmt::format("Job interrupted at step '{}' for graceful shutdown", name));
}

StateSnapshot ContinuationContext::snapshot() const {
  std::lock_guard lock(mutex_);
  // Copies the state under the lock, so the caller's snapshot is not affected by later changes.
  return {state_, resumptions_, has_progress_};
}

std::int32_t ContinuationContext::resumptions() const {
  std::lock_guard lock(mutex_);
  return resumptions_;
}

std::string ContinuationContext::repr() const {
  std::lock_guard lock(mutex_);
  return fmt::format("Continuable(resumptions={}, completed={}, current={})", resumptions_, state_.completed_debug(),
                     state_.current_debug());
}

}  // namespace tavrin::continuation
