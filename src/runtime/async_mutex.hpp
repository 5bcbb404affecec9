// A mutex for coroutines: lock() waits without blocking the thread, and the
// guard it yields unlocks when destroyed (also when the coroutine frame is).
//
//   auto guard = co_await mutex.lock();
//
// Built on a one-permit Notify: the permit is the lock. Never lock() as a
// branch of a select: a permit handed to a losing branch would be lost with it.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/notify.hpp"

namespace tavrin::runtime {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : permit_(std::exchange(other.permit_, std::nullopt)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (permit_) permit_->notify_one();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(Notify permit) : permit_(std::move(permit)) {}
    std::optional<Notify> permit_;
  };

  AsyncMutex() { permit_.notify_one(); }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock() {
    co_await permit_.wait();
    co_return Guard(permit_);
  }

 private:
  Notify permit_;
};

}  // namespace tavrin::runtime
