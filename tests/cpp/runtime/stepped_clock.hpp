// A clock for tests that run a whole role loop: a sleep ends only when the
// test moves the clock past its end with advance(), so no tick comes on its
// own and a clock never advanced stands still. The loop's steps still run on
// the runtime's threads: a test waits for what a step does, never for time.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"

namespace tavrin::runtime::testing {

class SteppedClock final : public Clock {
 public:
  boost::asio::awaitable<void> sleep_for(duration wait) override { return sleep_until(now() + wait); }

  // The end is taken as given: the test may move the clock on at any moment
  // before the sleep begins, and a sleep already over then returns at once.
  boost::asio::awaitable<void> sleep_until(time_point end) override {
    CancellationToken over;
    {
      std::lock_guard lock(mutex_);
      if (end <= now_) co_return;
      sleeps_.push_back({end, over});
    }
    co_await over.wait();
  }

  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Whether a sleep ending at `end` (time since the clock's start) waits now:
  // a loop that asked for it is done with its turn.
  bool sleeping_until(duration end) const {
    std::lock_guard lock(mutex_);
    return std::any_of(sleeps_.begin(), sleeps_.end(), [&](const Sleep& s) { return s.end == time_point{} + end; });
  }

  // Moves the instant on and ends every sleep that is over by then.
  void advance(duration by) {
    std::vector<CancellationToken> over;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      const auto ended = std::partition(sleeps_.begin(), sleeps_.end(), [&](const Sleep& s) { return s.end > now_; });
      for (auto it = ended; it != sleeps_.end(); ++it) over.push_back(it->over);
      sleeps_.erase(ended, sleeps_.end());
    }
    for (const CancellationToken& token : over) token.cancel();
  }

 private:
  struct Sleep {
    time_point end;
    CancellationToken over;
  };
  mutable std::mutex mutex_;
  std::vector<Sleep> sleeps_;
  time_point now_{};
};

}  // namespace tavrin::runtime::testing
