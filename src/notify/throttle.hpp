// The process-wide NOTIFY throttle: at most one notification per key (queue
// name) per interval, whatever the number of clients and enqueues.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::notify {

class NotifyThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit NotifyThrottle(Clock::time_point created = Clock::now()) : last_prune_(created) {}

  // True, and `now` recorded for `key`, unless the key was allowed less than
  // `interval` before `now`. Entries at least one interval old are pruned, at
  // most once per interval. Keys compare exactly (case-sensitive).
  bool should_emit(std::string_view key, Clock::time_point now, Clock::duration interval);

  bool contains(std::string_view key) const;
  std::size_t size() const;

  // Only in a forked child, before it starts any thread: a parent's thread may
  // have held the lock at fork time. The old lock is leaked.
  void renew_lock_after_fork() noexcept;

 private:
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  // Ordered by key: a handful of queue names, and no hash to flood.
  std::map<std::string, Clock::time_point, std::less<>> last_sends_;
  Clock::time_point last_prune_;
};

// The one throttle of the process, created on first use.
NotifyThrottle& last_notify();

}  // namespace tavrin::notify
