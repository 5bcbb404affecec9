// The timing of one execution, set when its outcome step begins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrin::worker {

struct Metric {
  std::int64_t id = 0;  // the job id
  bool success = false;
  std::chrono::nanoseconds duration{0};  // from the start of the run to the outcome step
  std::chrono::nanoseconds delay{0};     // from the job's due time to the start of the run

  // "Metric(id=7, success=true, duration=1.5s, delay=0ns)"
  std::string repr() const;
};

}  // namespace tavrin::worker
