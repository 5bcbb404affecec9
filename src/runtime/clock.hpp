// The time source of the role loops, injected so that a test can run a loop's
// waits without really waiting.
//
//   co_await (clock.sleep_for(backoff) || shutdown.wait());
//
// sleep_for() honours Asio per-operation cancellation, so it can lose a select.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace tavrin::runtime {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual boost::asio::awaitable<void> sleep_for(duration wait) = 0;
};

// Waits on a steady timer of the awaiting coroutine's executor.
class SteadyClock final : public Clock {
 public:
  boost::asio::awaitable<void> sleep_for(duration wait) override;
};

}  // namespace tavrin::runtime
