/*
 * Tests parked_if_interpreter_ends, which runs a callable and returns its result.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>
#include <utility>

#include "support/parked_thread.hpp"
#include "support/unwind_probe.hpp"
#include "utils/thread_exit.hpp"

namespace tavrin::utils {
namespace {

TEST(ThreadExitTest, GivesTheResultOfALockThatIsTaken) {
  EXPECT_EQ(parked_if_interpreter_ends([] { return 7; }), 7);
}

// pthread_exit inside the callable stands for interpreter shutdown. state records whether the
// callable ran, whether the call returned and whether the probe's stack was unwound, and
// expect_parked judges these.
TEST(ThreadExitTest, AThreadEndedWhileTakingTheLockIsParkedWithItsStackIntact) {
  test_support::ParkedThreadState state;
  std::thread ended([&] {
    test_support::UnwindProbe probe{state.unwound};
    parked_if_interpreter_ends([&] {
      state.asked = true;
      ::pthread_exit(nullptr);  // what CPython does to a thread once shutdown has begun
    });
    state.returned = true;
  });
  test_support::expect_parked(std::move(ended), state);
}

}  // namespace
}  // namespace tavrin::utils
