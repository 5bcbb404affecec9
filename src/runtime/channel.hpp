// A bounded channel from any thread to coroutines: a queue under a mutex, and
// a Notify that wakes a receiver.
//
//   Channel<std::string> payloads(200);
//   payloads.try_send(text);                        // false when full or closed
//   if (payloads.offer(item) != Offer::Sent) ...    // item left with the caller unless sent
//   std::optional<std::string> text = co_await payloads.receive();   // none once closed
//   auto which = co_await (payloads.receive() || token.wait());
//
// Ours rather than Asio's concurrent_channel: in Boost 1.81 a receive that
// lost a select against a timer or a token leaves that channel refusing every
// later try_send. Here a receive that lost takes nothing, so no value goes with
// it, and a wake-up its cancelled wait may have swallowed is passed on to the
// other receivers. That holds when the select runs on a strand, as every task
// of Runtime::spawn() and block_on() does.
//
// close() drops the buffered values: a receive then returns none at once.
// Thread-safe. Like Notify, a channel created before fork() is not to be used
// in the child.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/notify.hpp"
#include "runtime/wait_aborted.hpp"

namespace tavrin::runtime {

// What became of an offer(): a refused value stays with the caller.
enum class Offer { Sent, Full, Closed };

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool try_send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || values_.size() >= capacity_) return false;
      values_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // Like try_send, but the value is moved only when it is accepted.
  Offer offer(T& value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Offer::Closed;
      if (values_.size() >= capacity_) return Offer::Full;
      values_.push_back(std::move(value));
    }
    ready_.notify_one();
    return Offer::Sent;
  }

  // How many more values a send would accept now; 0 once closed.
  std::size_t free_slots() const {
    std::lock_guard lock(mutex_);
    return closed_ ? 0 : capacity_ - values_.size();
  }

  // Waits until a value is there or the channel is closed, taking nothing:
  // a select may drop this branch without losing a value.
  boost::asio::awaitable<void> readable() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closed_ || !values_.empty()) co_return;
      }
      try {
        co_await ready_.wait();
      } catch (...) {
        pass_on_wakeup();
        throw;
      }
      pass_on_wakeup();  // the wake-up may be a receiver's
    }
  }

  // The oldest value if one is there, without waiting; none when empty or closed.
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (closed_ || values_.empty()) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      values_.clear();
    }
    ready_.notify_one();
  }

  bool is_open() const {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

  // The oldest value, waiting for one; none once the channel is closed.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto taken = take()) co_return std::move(*taken);
      try {
        co_await ready_.wait();
        // The select that ran this receive may have been decided by its other
        // branch meanwhile: a value taken now would be dropped with the result.
        const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none)
          throw WaitAborted();
      } catch (...) {
        pass_on_wakeup();
        throw;
      }
    }
  }

 private:
  // Some(value) when there is one, Some(none) once closed, none when the receiver must wait.
  std::optional<std::optional<T>> take() {
    std::optional<std::optional<T>> taken;
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        taken.emplace();
        more = true;  // every other receiver must see the close too
      } else if (!values_.empty()) {
        taken.emplace(std::move(values_.front()));
        values_.pop_front();
        more = !values_.empty();
      }
    }
    if (more) ready_.notify_one();
    return taken;
  }

  void pass_on_wakeup() {
    bool pending = false;
    {
      std::lock_guard lock(mutex_);
      pending = closed_ || !values_.empty();
    }
    if (pending) ready_.notify_one();
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::deque<T> values_;
  Notify ready_;
};

}  // namespace tavrin::runtime
