#include "notify/throttle.hpp"

#include <pthread.h>

#include <atomic>

namespace tavrin::notify {

bool NotifyThrottle::should_emit(std::string_view key, Clock::time_point now, Clock::duration interval) {
  std::lock_guard lock(mutex_);
  bool allowed = true;
  if (auto it = last_sends_.find(key); it != last_sends_.end()) {
    allowed = now - it->second >= interval;
    if (allowed) it->second = now;
  } else {
    last_sends_.emplace(std::string(key), now);
  }
  if (now - last_prune_ >= interval) {
    std::erase_if(last_sends_, [&](const auto& entry) { return now - entry.second >= interval; });
    last_prune_ = now;
  }
  return allowed;
}

bool NotifyThrottle::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return last_sends_.find(key) != last_sends_.end();
}

std::size_t NotifyThrottle::size() const {
  std::lock_guard lock(mutex_);
  return last_sends_.size();
}

namespace {

// Never destroyed: senders on runtime threads may outlive static destruction.
std::atomic<NotifyThrottle*> current{nullptr};

}  // namespace

NotifyThrottle& last_notify() {
  static const bool registered = [] {
    current = new NotifyThrottle();
    // A parent thread may have held the lock, or been changing the map, at
    // fork time: the child starts from a throttle of its own and leaks the
    // inherited one.
    ::pthread_atfork(nullptr, nullptr, [] { current = new NotifyThrottle(); });
    return true;
  }();
  (void)registered;
  return *current;
}

}  // namespace tavrin::notify
