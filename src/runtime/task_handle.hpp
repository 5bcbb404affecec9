// A handle to a coroutine spawned on an executor: it can be joined with a
// deadline from a plain thread, and it keeps what the coroutine threw.
//
// An exception escaping the coroutine never reaches the executor: it is logged
// (target tavrin::runtime), stored, and raised again only by
// rethrow_if_failed(). Copies share one state; thread-safe.
//
// join_for() blocks its caller: call it from a thread that is not running the
// task's executor, or the task may never get a thread to finish on.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/cancellation_token.hpp"

namespace tavrin::runtime {

class TaskHandle {
 public:
  // Prefer Runtime::spawn(), which gives the task the strand it needs.
  static TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

  // True once the coroutine has finished (returned or thrown) within `timeout`.
  bool join_for(std::chrono::milliseconds timeout) const;
  // The same wait for a coroutine: completes once the task has finished.
  boost::asio::awaitable<void> finished_wait() const;
  bool finished() const;
  void rethrow_if_failed() const;

  // Joins every handle within one shared deadline; true when all finished.
  static bool join_all(const std::vector<TaskHandle>& handles, std::chrono::milliseconds timeout);

 private:
  struct State;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool join_until(std::chrono::steady_clock::time_point deadline) const;

  std::shared_ptr<State> state_;
};

}  // namespace tavrin::runtime
