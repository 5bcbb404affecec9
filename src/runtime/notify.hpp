// A one-permit notification, like a binary semaphore: notify_one() wakes the
// longest-waiting coroutine, or, when nobody waits, stores a single permit
// that the next wait() consumes at once. Several notifications without a
// waiter still store only one permit.
//
// A cheap copyable handle, every copy sharing one state; thread-safe. Waits
// honour Asio per-operation cancellation, so `co_await (notify.wait() || ...)`
// leaves no waiter behind. A permit handed to a wait whose select is cancelled
// in the same instant is lost with it: treat a permit as a wake-up hint.
//
// A notify created before fork() is not to be reused in the child: create a
// new one there, and call abandon_after_fork() on the inherited ones (or leak
// them) instead of letting them be destroyed.
#pragma once

#include "runtime/wait_state.hpp"

namespace tavrin::runtime {

class Notify : public detail::WaitHandle {
 public:
  Notify() : WaitHandle(detail::WaitState::Mode::SinglePermit) {}

  void notify_one() const { state()->signal(); }
  // Takes the stored permit, if any, without waiting: a loop that checks its
  // sources in turn consumes a wake-up only where it acts on it.
  bool try_take() const { return state()->try_take(); }
};

}  // namespace tavrin::runtime
