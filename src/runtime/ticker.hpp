// A periodic tick for the role loops, on an injected clock.
//
//   Ticker heartbeat(clock, 60s);
//   auto which = co_await (heartbeat.tick() || shutdown.wait());
//
// The first tick is due at once. A tick that came due while the owner was
// busy is delivered by the next tick() at once, and any further ticks missed
// meanwhile merge into it: the schedule moves on to its first point after the
// present instead of replaying the missed ones in a burst.
//
// tick() honours Asio per-operation cancellation: a tick() that loses a select
// while it sleeps consumes nothing. One that was due at once completes before
// the select is decided, so a loop that selects among several tickers should
// test due() and take() instead.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"

namespace tavrin::runtime {

class Ticker {
 public:
  // `period` must be positive.
  Ticker(std::shared_ptr<Clock> clock, Clock::duration period);

  boost::asio::awaitable<void> tick();

  // For a loop that serves several tickers in turn: due() tells whether a
  // tick is due now, take() consumes it (merging any further missed ones).
  bool due() const { return clock_->now() >= due_; }
  void take();

  Clock::duration period() const noexcept { return period_; }
  Clock::time_point next_due() const noexcept { return due_; }

 private:
  std::shared_ptr<Clock> clock_;
  Clock::duration period_;
  Clock::time_point due_;
};

// The first point of the schedule `due + k * period` (k >= 1) that lies after `now`.
Clock::time_point next_due_after(Clock::time_point due, Clock::duration period, Clock::time_point now);

}  // namespace tavrin::runtime
