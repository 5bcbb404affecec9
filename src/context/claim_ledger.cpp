/*
 * Implements the claim ledger. One mutex guards both entries_, which maps a claim id to its state,
 * and outcomes_, which holds stored outcome closures. Each method takes the mutex once, so a state
 * test and the change it decides happen together. Methods such as begin_run, take_if,
 * remove_in_flight and demote_in_flight change an entry only when it is in the expected state.
 * InFlightGuard ties the InFlight state to a scope.
 */
#include "context/claim_ledger.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace tavrin::context {

bool is_active(ClaimState state) noexcept { return state != ClaimState::CleanupPending; }

void ClaimLedger::set(std::int64_t id, ClaimState state) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, state);
  // Any state other than CleanupPending drops a kept outcome, so outcomes_ only holds
  // CleanupPending ids; setting CleanupPending again keeps the existing outcome.
  if (state != ClaimState::CleanupPending) outcomes_.erase(id);
}

void ClaimLedger::remove(std::int64_t id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
  outcomes_.erase(id);
}

void ClaimLedger::keep_pending_outcome(std::int64_t id, PendingOutcome store) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, ClaimState::CleanupPending);
  outcomes_.insert_or_assign(id, std::move(store));
}

std::vector<std::pair<std::int64_t, PendingOutcome>> ClaimLedger::pending_outcomes() const {
  std::lock_guard lock(mutex_);
  // Copies the closures, so callers run them without holding the lock.
  return {outcomes_.begin(), outcomes_.end()};
}

ClaimSnapshot ClaimLedger::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

bool ClaimLedger::has_active() const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) { return is_active(entry.second); });
}

std::size_t ClaimLedger::active_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return is_active(entry.second); }));
}

void ClaimLedger::demote_in_flight(std::int64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it != entries_.end() && it->second == ClaimState::InFlight) it->second = ClaimState::CleanupPending;
}

bool ClaimLedger::start_unless_cancelled(std::int64_t id, const runtime::CancellationToken& stop) {
  std::lock_guard lock(mutex_);
  // The cancellation check and the insert share one lock, so a drain's cancel-then-snapshot cannot
  // fall between them.
  if (stop.is_cancelled()) return false;
  entries_.insert_or_assign(id, ClaimState::HandedOut);
  return true;
}

void ClaimLedger::remove_in_flight(std::int64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it != entries_.end() && it->second == ClaimState::InFlight) entries_.erase(it);
}

bool ClaimLedger::begin_run(std::int64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  // Any existing entry returns true, but only HandedOut and Dispatched change: an entry already
  // CleanupPending stays as it is and still gives true.
  if (it->second == ClaimState::HandedOut || it->second == ClaimState::Dispatched) it->second = ClaimState::InFlight;
  return true;
}

bool ClaimLedger::take_if(std::int64_t id, ClaimState state) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second != state) return false;
  entries_.erase(it);
  return true;
}

std::vector<std::int64_t> ClaimLedger::take_unstarted(const std::vector<std::int64_t>& ids) {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> taken;
  for (const std::int64_t id : ids) {
    const auto it = entries_.find(id);
    // Absent, InFlight and CleanupPending ids are skipped. An id repeated in `ids` is taken once,
    // since its entry is erased the first time.
    if (it == entries_.end() || !(it->second == ClaimState::Dispatched || it->second == ClaimState::HandedOut))
      continue;
    taken.push_back(id);
    entries_.erase(it);
  }
  return taken;
}

// The exception count is recorded at construction, so a guard made during unwinding compares
// against its own baseline rather than zero.
InFlightGuard::InFlightGuard(std::shared_ptr<ClaimLedger> ledger, std::int64_t id)
    : ledger_(std::move(ledger)), id_(id), uncaught_at_creation_(std::uncaught_exceptions()) {
  ledger_->set(id_, ClaimState::InFlight);
}

InFlightGuard::~InFlightGuard() {
  // For example, a guard created with 0 uncaught exceptions sees 1 if the scope is left by a
  // throw, and demotes the entry; a normal exit leaves the entry to the outcome step.
  if (std::uncaught_exceptions() > uncaught_at_creation_) ledger_->demote_in_flight(id_);
}

}  // namespace tavrin::context
