// A periodic deadline for the branches of a role loop. The first tick is due
// at once; ticks missed while the loop was busy merge into one, so a slow
// branch never causes a burst of catch-up ticks.
#pragma once

#include <algorithm>
#include <chrono>

namespace tavrin::runtime {

class Ticker {
 public:
  using clock = std::chrono::steady_clock;

  Ticker(clock::duration period, clock::time_point first) : period_(std::max(period, clock::duration(1))), due_(first) {}

  clock::time_point due() const { return due_; }

  // True when the tick is due at `now`; the next one is then a period later,
  // or a period after `now` when the loop is behind by more than a period.
  bool take(clock::time_point now) {
    if (now < due_) return false;
    due_ += period_;
    if (due_ <= now) due_ = now + period_;
    return true;
  }

 private:
  clock::duration period_;
  clock::time_point due_;
};

}  // namespace tavrin::runtime
