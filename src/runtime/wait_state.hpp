// The shared core of CancellationToken and Notify: a latch and the coroutines
// parked on it.
//
// A wait is an Asio asynchronous operation with the signature
// void(error_code). It completes with success when the latch releases it, and
// with operation_aborted when its cancellation slot fires (the losing branch of
// an `||` select) or when the state is destroyed while it is still parked.
// Completions are always posted to the waiter's executor, never run inside
// signal() or async_wait().
//
// Whoever takes a waiter out of the list under the mutex completes it; the
// other side then finds nothing. So a permit given to a wait whose select is
// being cancelled at that very moment goes to the cancelled branch and is lost;
// a permit is a wake-up hint, not a counted resource.
//
// A parked waiter keeps its executor's work tracked. When its execution
// context shuts down (a Runtime is destroyed) the waiter is dropped without
// completing, as Asio drops its own pending operations, so a token or notify
// may outlive the runtime whose coroutines waited on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace tavrin::runtime::detail {

using WaitSignature = void(boost::system::error_code);

class WaitState : public std::enable_shared_from_this<WaitState> {
 public:
  enum class Mode {
    Broadcast,     // signal() sets the latch for good and releases every waiter
    SinglePermit,  // signal() releases the oldest waiter, or stores one permit the next wait consumes
  };

  explicit WaitState(Mode mode) : mode_(mode) {}
  ~WaitState();
  WaitState(const WaitState&) = delete;
  WaitState& operator=(const WaitState&) = delete;

  void signal();
  bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }
  // SinglePermit: takes the stored permit if there is one, without waiting.
  bool try_take();
  std::size_t waiter_count() const;

  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, WaitSignature>(
        [self = shared_from_this()](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          boost::asio::any_io_executor executor = boost::asio::prefer(
              boost::asio::get_associated_executor(handler), boost::asio::execution::outstanding_work.tracked);
          self->start_wait(Waiter{std::move(executor), Handler(std::move(handler))}, slot);
        },
        token);
  }

 private:
  using Handler = boost::asio::any_completion_handler<WaitSignature>;
  class ContextWaiters;
  struct Waiter {
    boost::asio::any_io_executor executor;
    Handler handler;
    ContextWaiters* context = nullptr;  // valid while parked: the context drops its waiters on shutdown
  };
  class CancelWaiter;

  void start_wait(Waiter waiter, boost::asio::cancellation_slot slot);
  void abort_wait(std::uint64_t id);
  void drop_waiters_of(const ContextWaiters* context);
  static void complete(Waiter waiter, boost::system::error_code ec);

  const Mode mode_;
  mutable std::mutex mutex_;
  std::atomic<bool> set_{false};  // written under mutex_, read without it by is_set()
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Waiter> waiters_;  // ids only grow, so the first entry is the oldest
};

// What CancellationToken and Notify share: a copyable handle to one WaitState.
class WaitHandle {
 public:
  // Completes with success once released; see WaitState for the error cases.
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) const {
    return state_->async_wait(std::forward<CompletionToken>(token));
  }

  // `co_await x.wait()`; throws WaitAborted when cancelled per operation,
  // which the `||` operator swallows for its losing branch.
  boost::asio::awaitable<void> wait() const { return wait_on(state_); }

  // Coroutines currently parked; lets tests prove that cancelled waits leave nothing behind.
  std::size_t waiter_count() const { return state_->waiter_count(); }

  // In a forked child: the state may be locked by a thread that does not exist
  // there and its waiters belong to the parent's runtime, so the state is leaked,
  // never touched or destroyed again. The handle must not be used afterwards.
  void abandon_after_fork() const noexcept;

 protected:
  explicit WaitHandle(WaitState::Mode mode) : state_(std::make_shared<WaitState>(mode)) {}
  const std::shared_ptr<WaitState>& state() const noexcept { return state_; }

 private:
  // Holds the state for the whole wait: the handle may be gone before the wait starts.
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<WaitState> state);

  std::shared_ptr<WaitState> state_;
};

}  // namespace tavrin::runtime::detail
