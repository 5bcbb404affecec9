// A clock for tests of the role loops: every sleep returns at once and is
// recorded, so a test sees the waits a loop asked for without waiting.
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
    co_return;
  }

  std::vector<duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<duration> sleeps_;
};

}  // namespace tavrin::runtime::testing
