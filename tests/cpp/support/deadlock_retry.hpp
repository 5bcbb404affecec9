// Racing transactions on a loaded server may deadlock past the product's own
// retries; the roles then try again at their next tick. Race tests do the
// same, for as long as a loaded machine may need, instead of a fixed count.
#pragma once

#include <chrono>
#include <exception>
#include <thread>

#include "db/error.hpp"

namespace tavrin::test_support {

inline bool deadlocked(const std::exception& error) {
  const auto* db_error = dynamic_cast<const db::DbError*>(&error);
  return db_error && db_error->kind() == db::ErrorKind::DeadlockOrSerialization;
}

// Runs `pass` again while it throws what `retried` accepts, until `bound` has
// passed; then the last failure is thrown.
template <class Pass, class Retried>
auto retry_failed_passes(Pass&& pass, Retried&& retried, std::chrono::seconds bound = std::chrono::minutes(2)) {
  const auto give_up_at = std::chrono::steady_clock::now() + bound;
  for (;;) {
    try {
      return pass();
    } catch (const std::exception& error) {
      if (!retried(error) || std::chrono::steady_clock::now() >= give_up_at) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

template <class Pass>
auto retry_while_deadlocked(Pass&& pass) {
  return retry_failed_passes(std::forward<Pass>(pass), deadlocked);
}

}  // namespace tavrin::test_support
