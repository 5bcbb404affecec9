// A clock for tests of the role loops: every sleep returns at once, is
// recorded and moves the clock's instant on by its length, so a test sees the
// waits a loop asked for without waiting. advance() stands for time spent
// working.
#pragma once

#include <mutex>
#include <vector>

#include "runtime/clock.hpp"

namespace tavrin::runtime::testing {

class ManualClock final : public Clock {
 public:
  boost::asio::awaitable<void> sleep_for(duration wait) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(wait);
    now_ += wait;
    co_return;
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
  time_point now_{};
};

}  // namespace tavrin::runtime::testing
