// A mutex for coroutines whose wait may lose a select. A turn holds the place
// in the queue, not the wait: a wait that loses its select loses nothing, and
// the turn, once given the lock, holds it until it is destroyed.
//
//   AsyncMutex::Turn turn = mutex.take_turn();
//   auto first = co_await (turn.wait() || stop.wait());
//   if (first.index() != 0) co_return;  // out of the queue, or the lock passed on
//   ...                                 // the lock is held while `turn` lives
//
// Turns are served oldest first. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/cancellation_token.hpp"

namespace tavrin::runtime {

class AsyncMutex {
  struct State {
    std::mutex mutex;
    bool held = false;
    std::uint64_t next_id = 0;
    // Turns not yet given the lock, oldest first, each with its grant: a latch
    // set once the lock is the turn's, which waits may come and go on.
    std::deque<std::pair<std::uint64_t, CancellationToken>> queue;

    void leave(std::uint64_t id);
  };

 public:
  class Turn {
   public:
    Turn(Turn&& other) noexcept
        : state_(std::move(other.state_)), id_(other.id_), grant_(std::move(other.grant_)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (state_) state_->leave(id_);
    }

    // Until the lock is this turn's; at once when it already is.
    boost::asio::awaitable<void> wait() const { return grant_.wait(); }

   private:
    friend class AsyncMutex;
    Turn(std::shared_ptr<State> state, std::uint64_t id, CancellationToken grant)
        : state_(std::move(state)), id_(id), grant_(std::move(grant)) {}

    std::shared_ptr<State> state_;
    std::uint64_t id_;
    CancellationToken grant_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Turn take_turn();

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavrin::runtime
