// A broadcast cancellation token: a cheap copyable handle, every copy sharing
// one state.
//
//   co_await token.wait();                                  // until cancel()
//   auto which = co_await (token.wait() || clock.sleep_for(limit));
//
// cancel() is idempotent and wakes every waiter; a wait that starts after it
// completes at once. Waits honour Asio per-operation cancellation, so the
// losing branch of a select is removed from the token without a trace.
// Thread-safe: any thread may cancel, test or wait.
//
// A token created before fork() is not to be reused in the child: create a new
// one there, and call abandon_after_fork() on the inherited ones (or leak them)
// instead of letting them be destroyed.
#pragma once

#include "runtime/wait_state.hpp"

namespace tavrin::runtime {

class CancellationToken : public detail::WaitHandle {
 public:
  CancellationToken() : WaitHandle(detail::WaitState::Mode::Broadcast) {}

  void cancel() const { state()->signal(); }
  bool is_cancelled() const noexcept { return state()->is_set(); }
};

}  // namespace tavrin::runtime
