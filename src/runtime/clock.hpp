// The time source of the role loops, injected so that a test can run a loop's
// waits without really waiting.
//
//   co_await (clock.sleep_for(backoff) || shutdown.wait());
//   co_await clock.sleep_until(next_due);
//
// A wait for a point of a schedule takes the point itself: a length computed
// from now() would end late by whatever passed before the wait began. Both
// honour Asio per-operation cancellation, so they can lose a select.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace tavrin::runtime {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual boost::asio::awaitable<void> sleep_for(duration wait) = 0;
  // Returns at once when `end` has passed.
  virtual boost::asio::awaitable<void> sleep_until(time_point end) {
    if (const duration wait = end - now(); wait > duration::zero()) co_await sleep_for(wait);
  }
  // The clock's current instant; a test clock moves it on as it sleeps.
  virtual time_point now() const { return std::chrono::steady_clock::now(); }
};

// Waits on a steady timer of the awaiting coroutine's executor.
class SteadyClock final : public Clock {
 public:
  boost::asio::awaitable<void> sleep_for(duration wait) override;
  boost::asio::awaitable<void> sleep_until(time_point end) override;
};

}  // namespace tavrin::runtime
