// What this process is doing with each claimed execution it holds. The worker
// decides whether it is busy or drained from here, never from the database:
// a row whose clean-up failed stays there until the orphan sweep, which waits
// for this process to go away.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "runtime/cancellation_token.hpp"

namespace tavrin::context {

class AppContext;

// Stores the outcome of a run whose storing failed; true once the claim is
// settled (stored now, or gone already). `now`, on the caller's steady clock,
// spaces out the lines of an outcome that keeps failing. Never throws.
using PendingOutcome = std::function<bool(const AppContext&, std::chrono::steady_clock::time_point now)>;

enum class ClaimState : std::uint8_t {
  Dispatched = 0,      // handed on towards a Python thread, not running yet
  InFlight = 1,        // being performed
  CleanupPending = 2,  // executed; its row stays until its outcome (kept here when known) or clean-up is stored
  HandedOut = 3,       // given to a Python thread, not performed yet
};

// Every state but CleanupPending counts as active.
bool is_active(ClaimState state) noexcept;

using ClaimSnapshot = std::map<std::int64_t, ClaimState>;

// Thread-safe; every operation holds the mutex for one map operation or one copy.
class ClaimLedger {
 public:
  // Inserts the id or overwrites its state.
  void set(std::int64_t id, ClaimState state);
  // An absent id is no error.
  void remove(std::int64_t id);
  ClaimSnapshot snapshot() const;
  bool has_active() const;
  std::size_t active_count() const;
  // InFlight becomes CleanupPending; any other state, or no entry, stays.
  void demote_in_flight(std::int64_t id);
  // Marks the claim HandedOut unless `stop` is cancelled, both under the lock:
  // a drain that cancels `stop` before its snapshot never sees a claim start
  // after that snapshot. False, and nothing changed, once cancelled.
  bool start_unless_cancelled(std::int64_t id, const runtime::CancellationToken& stop);
  // An InFlight entry goes; any other state, or no entry, stays.
  void remove_in_flight(std::int64_t id);
  // A HandedOut or Dispatched entry becomes InFlight: true. False, and
  // nothing changed, when the claim was given back meanwhile (no entry).
  bool begin_run(std::int64_t id);
  // Removes the entry when it is in `state`; true then.
  bool take_if(std::int64_t id, ClaimState state);
  // The entry becomes CleanupPending with the outcome its run left to store.
  void keep_pending_outcome(std::int64_t id, PendingOutcome store);
  // The outcomes left to store, by claim id.
  std::vector<std::pair<std::int64_t, PendingOutcome>> pending_outcomes() const;

  // Removes and returns the entries among `ids` that are Dispatched or
  // HandedOut: from then on no run of them can begin.
  std::vector<std::int64_t> take_unstarted(const std::vector<std::int64_t>& ids);

  // Held shared by a claim from its transaction until its rows are entered,
  // and exclusively while this process's claimed rows are compared with the
  // ledger: a claim being entered is never taken for one nobody holds.
  std::shared_lock<std::shared_mutex> claiming() const { return std::shared_lock(recording_); }
  std::unique_lock<std::shared_mutex> comparing() const { return std::unique_lock(recording_); }

 private:
  mutable std::mutex mutex_;
  ClaimSnapshot entries_;
  std::map<std::int64_t, PendingOutcome> outcomes_;  // only for CleanupPending entries
  mutable std::shared_mutex recording_;
};

// Marks a claimed execution InFlight while a job is performed. Leaving the
// scope normally changes nothing (the outcome step moves the entry on); leaving
// it by a C++ exception demotes an InFlight entry to CleanupPending, so a
// failure inside the performing code can never leave the worker busy for ever.
class InFlightGuard {
 public:
  InFlightGuard(std::shared_ptr<ClaimLedger> ledger, std::int64_t id);
  ~InFlightGuard();
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;

  std::int64_t id() const noexcept { return id_; }

 private:
  std::shared_ptr<ClaimLedger> ledger_;
  std::int64_t id_;
  // Exceptions already in flight at creation; a higher count at destruction
  // means this scope is being unwound.
  int uncaught_at_creation_;
};

}  // namespace tavrin::context
