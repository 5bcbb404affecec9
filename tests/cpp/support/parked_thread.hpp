// Checks that a thread ended with pthread_exit() was parked instead: once it
// has asked for the lock, it stays, its stack neither unwound nor returned from.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tavrin::test_support {

struct ParkedThreadState {
  std::atomic<bool> asked{false};
  std::atomic<bool> unwound{false};
  std::atomic<bool> returned{false};
};

inline void expect_parked(std::thread thread, const ParkedThreadState& state) {
  using namespace std::chrono_literals;
  const pthread_t handle = thread.native_handle();
  thread.detach();  // parked until the test binary exits
  while (!state.asked) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(state.unwound);
  EXPECT_FALSE(state.returned);
  EXPECT_EQ(::pthread_kill(handle, 0), 0);  // still there
}

}  // namespace tavrin::test_support
