// The worker's memory check: a recycle is confirmed only after several
// consecutive measurements above the limit, so one peak does not end a worker.
#pragma once

#include <cstdint>
#include <optional>

#include "worker/loop_config.hpp"

namespace tavrin::worker {

class MemoryWatch {
 public:
  enum class Reading {
    Unavailable,  // the size cannot be read here (logged once)
    WithinLimit,  // the count starts again
    OverLimit,    // above, not yet confirmed
    Confirmed,    // above for the configured number of checks in a row
  };

  explicit MemoryWatch(MemoryConfig config) : config_(config) {}

  // One measurement in bytes, none when it could not be read.
  Reading observe(std::optional<std::uint64_t> rss_bytes);
  std::uint64_t over_limit_count() const { return over_limit_; }

 private:
  MemoryConfig config_;
  std::uint64_t over_limit_ = 0;
  bool warned_unavailable_ = false;
};

constexpr std::uint64_t mib(std::uint64_t bytes) { return bytes / (1024 * 1024); }

}  // namespace tavrin::worker
