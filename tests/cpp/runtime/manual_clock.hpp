// A clock for tests of the role loops: every sleep returns at once, is
// recorded and moves the clock's instant on by its length, so a test sees the
// waits a loop asked for without waiting. advance() stands for time spent
// working; a hook set with on_sleep() changes the world as time passes.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "runtime/clock.hpp"

namespace tavrin::runtime::testing {

class ManualClock final : public Clock {
 public:
  boost::asio::awaitable<void> sleep_for(duration wait) override {
    std::function<void(duration)> hook;
    duration at{};
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(wait);
      now_ += wait;
      hook = hook_;
      at = now_ - time_point{};
    }
    if (hook) hook(at);
    co_return;
  }

  // Called after each sleep, outside the clock's lock, with the time since the clock's start.
  void on_sleep(std::function<void(duration)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void advance(duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

  std::vector<duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<duration> sleeps_;
  std::function<void(duration)> hook_;
  time_point now_{};
};

}  // namespace tavrin::runtime::testing
