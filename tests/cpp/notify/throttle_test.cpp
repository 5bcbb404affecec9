/*
 * Checks NotifyThrottle, which allows one emit per key per interval and prunes stale keys. Also
 * checks the gate should_send_notify, which uses the process-wide throttle from last_notify only
 * for PostgreSQL with use_listen_notify on and a nonzero interval. That global instance outlives
 * each test and is shared by every context. The gate tests therefore draw fresh keys from
 * unique_prefix and check both the answer and whether the key was recorded. A final test forks and
 * shows that the child gets a throttle of its own rather than the parent's record.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "notify/sender.hpp"
#include "notify/throttle.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::notify {
namespace {

using namespace std::chrono_literals;
using Clock = NotifyThrottle::Clock;

// One fixed origin for all offsets, taken once when the program loads.
const Clock::time_point t0 = Clock::now();

struct Call {
  const char* key;
  std::chrono::milliseconds at;
  bool allowed;
};

// Traced: "default" at 0 ms is allowed, and at 100 and 999 ms it is refused. At 1000 ms exactly
// one interval has passed, so it is allowed and its window restarts, which refuses 1500 ms.
// "mail", last allowed at 50 ms, is allowed again at 1500 ms.
TEST(NotifyThrottle, AllowsOneCallPerKeyPerInterval) {
  NotifyThrottle throttle(t0);
  const Call calls[] = {
      {"default", 0ms, true},
      {"mail", 50ms, true},
      {"default", 100ms, false},
      {"Default", 150ms, true},  // keys differ by case
      {"default", 999ms, false},
      {"default", 1000ms, true},  // the window counts from the last allowed call
      {"default", 1500ms, false},
      {"mail", 1500ms, true},
  };
  for (const auto& call : calls)
    EXPECT_EQ(throttle.should_emit(call.key, t0 + call.at, 1s), call.allowed) << call.key << " at " << call.at.count();
}

// "a" was allowed at 0 and "b" at 500 ms. At 1500 ms "a" is more than one interval old and is
// pruned, while "b" is allowed again and stays, leaving one key.
TEST(NotifyThrottle, PrunesKeysNotAllowedWithinTheLastInterval) {
  NotifyThrottle throttle(t0);
  throttle.should_emit("a", t0, 1s);
  throttle.should_emit("b", t0 + 500ms, 1s);
  EXPECT_TRUE(throttle.contains("a")) << "no prune before one interval since the last";
  throttle.should_emit("b", t0 + 1500ms, 1s);
  EXPECT_FALSE(throttle.contains("a"));
  EXPECT_TRUE(throttle.contains("b"));
  EXPECT_EQ(throttle.size(), 1u);
}

struct GateCase {
  db::Backend backend;
  bool use_listen_notify;
  bool expected;
};

// A refused gate must leave no trace in the global throttle, so each case checks the key's
// presence alongside the answer.
TEST(ShouldSendNotify, OnlyPostgresWithNotificationsOnRecordsTheKey) {
  const GateCase cases[] = {
      {db::Backend::Sqlite, true, false},
      {db::Backend::MySql, true, false},
      {db::Backend::Postgres, false, false},
      {db::Backend::Postgres, true, true},
  };
  for (const auto& c : cases) {
    auto ctx = test_support::test_context(test_support::test_pool(c.backend), query_builder::TableConfig());
    ctx->settings.use_listen_notify = c.use_listen_notify;
    const std::string key = test_support::unique_prefix();
    EXPECT_EQ(should_send_notify(*ctx, key), c.expected) << db::backend_name(c.backend);
    EXPECT_EQ(last_notify().contains(key), c.expected) << db::backend_name(c.backend);
  }
}

// Both calls pass with the same key, since with a zero interval nothing is recorded to throttle
// against.
TEST(ShouldSendNotify, AZeroIntervalNeverThrottlesNorRecords) {
  auto ctx = test_support::test_context(test_support::test_pool(db::Backend::Postgres), query_builder::TableConfig());
  ctx->settings.notify_throttle_interval = Duration::seconds(0);
  const std::string key = test_support::unique_prefix();
  EXPECT_TRUE(should_send_notify(*ctx, key));
  EXPECT_TRUE(should_send_notify(*ctx, key));
  EXPECT_FALSE(last_notify().contains(key));
}

// Two contexts built on one pool share the global record, so the second call with the same key is
// refused.
TEST(ShouldSendNotify, TheThrottleIsSharedByEveryContext) {
  auto pool = test_support::test_pool(db::Backend::Postgres);
  auto first = test_support::test_context(pool, query_builder::TableConfig());
  auto second = test_support::test_context(pool, query_builder::TableConfig());
  const std::string key = test_support::unique_prefix();
  EXPECT_TRUE(should_send_notify(*first, key));
  EXPECT_FALSE(should_send_notify(*second, key));
}

}  // namespace
}  // namespace tavrin::notify

namespace tavrin::notify {
namespace {

TEST(LastNotify, AForkedChildStartsWithAThrottleOfItsOwn) {
  const auto now = NotifyThrottle::Clock::now();
  // The parent records the key with an hour-long window, so any later emit of it in the parent is
  // refused.
  ASSERT_TRUE(last_notify().should_emit("forked-queue", now, std::chrono::hours(1)));
  const pid_t pid = ::fork();
  // The child reports through its exit code whether it was allowed. The alarm ends the child after
  // ten seconds rather than letting the test hang if it blocks.
  if (pid == 0) {
    ::alarm(10);
    // The parent's record is not inherited, and its lock cannot be held here.
    ::_exit(last_notify().should_emit("forked-queue", now, std::chrono::hours(1)) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Exit code 0 means the child's own throttle allowed the key.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's record is untouched by whatever the child did.
  EXPECT_FALSE(last_notify().should_emit("forked-queue", now, std::chrono::hours(1)));
}

}  // namespace
}  // namespace tavrin::notify
