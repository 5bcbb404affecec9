#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/unwind_probe.hpp"
#include "utils/thread_exit.hpp"

namespace tavrin::utils {
namespace {

using namespace std::chrono_literals;

TEST(ThreadExitTest, GivesTheResultOfALockThatIsTaken) {
  EXPECT_EQ(parked_if_interpreter_ends([] { return 7; }), 7);
}

TEST(ThreadExitTest, AThreadEndedWhileTakingTheLockIsParkedWithItsStackIntact) {
  std::atomic<bool> asked{false};
  std::atomic<bool> unwound{false};
  std::atomic<bool> returned{false};
  std::thread ended([&] {
    test_support::UnwindProbe probe{unwound};
    parked_if_interpreter_ends([&] {
      asked = true;
      ::pthread_exit(nullptr);  // what CPython does to a thread once shutdown has begun
    });
    returned = true;
  });
  const pthread_t handle = ended.native_handle();
  ended.detach();  // parked until the test binary exits
  while (!asked) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(unwound);
  EXPECT_FALSE(returned);
  EXPECT_EQ(::pthread_kill(handle, 0), 0);  // still there
}

}  // namespace
}  // namespace tavrin::utils
