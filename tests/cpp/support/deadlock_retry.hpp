// Racing transactions on a loaded server may deadlock past the product's own
// retries; the roles then try again at their next tick. Race tests do the
// same, for as long as a loaded machine may need, instead of a fixed count.
#pragma once

#include <chrono>
#include <thread>

#include "db/error.hpp"

namespace tavrin::test_support {

template <class Pass>
auto retry_while_deadlocked(Pass&& pass, std::chrono::seconds bound = std::chrono::minutes(2)) {
  const auto give_up_at = std::chrono::steady_clock::now() + bound;
  for (;;) {
    try {
      return pass();
    } catch (const db::DbError& e) {
      if (e.kind() != db::ErrorKind::DeadlockOrSerialization || std::chrono::steady_clock::now() >= give_up_at) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace tavrin::test_support
