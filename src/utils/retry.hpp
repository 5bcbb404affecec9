// Running an operation again when it fails, with a pause between attempts.
// The policy says how many attempts, how long each pause is, which errors are
// worth another attempt and how a failure is reported; the sleep can be
// replaced, so tests need no real waits.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tavrin::utils {

using RetryPause = std::chrono::milliseconds;

template <class Error>
struct RetryPolicy {
  // Attempts in all, the first one included; empty: until `retryable` refuses.
  std::optional<int> attempts;
  // The pause after the n-th failure, n counting from 1.
  std::function<RetryPause(int failures)> pause;
  // An error this refuses passes on at once, neither reported nor counted.
  std::function<bool(const Error&)> retryable = [](const Error&) { return true; };
  // Hears of every counted failure; `last` when no attempt follows and the error passes on.
  std::function<void(const Error&, int failures, bool last)> on_failure = [](const Error&, int, bool) {};
  std::function<void(RetryPause)> sleep = [](RetryPause pause) { std::this_thread::sleep_for(pause); };
};

// The result of the first attempt of `operation` that returns. The last
// error, and any exception that is not an `Error`, pass on unchanged.
template <class Error, class Operation>
auto retry(const RetryPolicy<Error>& policy, Operation&& operation) -> decltype(operation()) {
  for (int failures = 1;; ++failures) {
    try {
      return operation();
    } catch (const Error& error) {
      if (!policy.retryable(error)) throw;
      const bool last = policy.attempts && failures >= *policy.attempts;
      policy.on_failure(error, failures, last);
      if (last) throw;
    }
    policy.sleep(policy.pause(failures));
  }
}

}  // namespace tavrin::utils
