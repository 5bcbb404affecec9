// The worker's memory recycle state: one first request, its instant on the
// worker's clock and the resident size it reports.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "process/host.hpp"
#include "runtime/manual_clock.hpp"
#include "worker/memory_recycle.hpp"

namespace tavrin::worker {
namespace {

using namespace std::chrono_literals;

// Only the first request returns true, and elapsed counts from it: 30 ms then 5 ms gives 35 ms,
// because the second request does not restart the count.
TEST(MemoryRecycleTest, CountsFromTheFirstRequest) {
  auto clock = std::make_shared<runtime::testing::ManualClock>();
  MemoryRecycle recycle(clock);
  EXPECT_FALSE(recycle.requested());
  EXPECT_FALSE(recycle.elapsed().has_value());

  EXPECT_TRUE(recycle.request(100));
  clock->advance(30ms);
  EXPECT_FALSE(recycle.request(200));
  EXPECT_TRUE(recycle.requested());
  clock->advance(5ms);
  EXPECT_EQ(recycle.elapsed(), runtime::Clock::duration(35ms));
}

// Eight threads race to request; exactly one of them gets true, so only one thread acts as the
// first.
TEST(MemoryRecycleTest, ConcurrentRequestsHaveOneFirst) {
  MemoryRecycle recycle(std::make_shared<runtime::testing::ManualClock>());
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { firsts += recycle.request(i) ? 1 : 0; });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(firsts.load(), 1);
}

// current_rss is available exactly when process::resident_set_bytes is, and when present it is
// positive.
TEST(MemoryRecycleTest, TheCurrentSizeIsMeasuredNow) {
  MemoryRecycle recycle(std::make_shared<runtime::testing::ManualClock>());
  const std::optional<std::uint64_t> measured = process::resident_set_bytes();
  const std::optional<std::uint64_t> current = recycle.current_rss();
  ASSERT_EQ(current.has_value(), measured.has_value());
  if (current) EXPECT_GT(*current, 0u);
}

}  // namespace
}  // namespace tavrin::worker
