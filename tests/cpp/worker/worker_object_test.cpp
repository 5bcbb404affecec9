// The worker object: its dispatch channel, idle wake-up, process row slot and
// dispatch-retry stash; and the loop's settings, checked once.
#include <gtest/gtest.h>

#include <chrono>

#include "error/error.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"
#include "worker/loop_config.hpp"
#include "worker/memory_watch.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<context::AppContext> sqlite_context() {
  return test_support::test_context(test_support::test_pool(db::Backend::Sqlite), query_builder::TableConfig());
}

// Rows differ by id, and the job id is ten times the id (claimed(3) has job_id 30); the tests
// below compare only ids.
ClaimedRow claimed(std::int64_t id) { return ClaimedRow{.id = id, .job_id = id * 10, .process_id = 1}; }

// Reduces rows to their ids so that stash order can be compared as a plain vector.
std::vector<std::int64_t> ids(const std::vector<ClaimedRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

using test_support::count_logged;

// Constructing a worker sizes its dispatch channel from worker_threads: 2 gives two free slots.
// The setting is then lowered to 0 on the same context, and constructing a worker from it throws
// TavrinError.
TEST(WorkerObject, TheChannelHoldsWorkerThreadsExecutions) {
  auto ctx = sqlite_context();
  ctx->settings.worker_threads = 2;
  Worker worker(ctx);
  EXPECT_EQ(worker.dispatch().free_slots(), 2u);
  ctx->settings.worker_threads = 0;
  EXPECT_THROW(Worker{ctx}, TavrinError);
}

TEST(WorkerObject, EachWorkerOnAContextHasAnIdleWakeUpOfItsOwn) {
  auto ctx = sqlite_context();
  Worker first(ctx);
  Worker second(ctx);
  // Only the second worker is notified. try_take on the first finds nothing, and try_take on the
  // second returns true.
  second.idle_notify().notify_one();
  EXPECT_FALSE(first.idle_notify().try_take());
  EXPECT_TRUE(second.idle_notify().try_take());
}

TEST(WorkerStash, KeepsRowsInOrderAndLogsOnlyRealStashes) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=debug"));
  Worker worker(sqlite_context());
  worker.stash_dispatch_retry({});
  EXPECT_TRUE(log.lines().empty()) << "an empty stash is no event";
  worker.stash_dispatch_retry({claimed(1), claimed(2)});
  EXPECT_EQ(count_logged(log, "Stashing 2 claimed execution(s) for dispatch-failure retry"), 1u);
  // Taking hands back the stashed rows in stash order and leaves the stash empty, as the snapshot
  // check after it shows.
  auto taken = worker.take_dispatch_retry();
  EXPECT_EQ(ids(taken), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(worker.dispatch_retry_snapshot().empty());
  // The stash then holds row 3 alone. restash_dispatch_retry places the taken rows 1 and 2 after
  // it, giving 3, 1, 2.
  worker.stash_dispatch_retry({claimed(3)});
  worker.restash_dispatch_retry(std::move(taken));
  EXPECT_EQ(ids(worker.dispatch_retry_snapshot()), (std::vector<std::int64_t>{3, 1, 2}))
      << "rows stashed meanwhile stay ahead of the ones put back";
  // Two lines are logged: one for rows 1 and 2 and one for row 3. The empty stash logs nothing and
  // the restash logs nothing.
  EXPECT_EQ(count_logged(log, "Stashing"), 2u) << "putting back is not stashing";
}

TEST(WorkerLoopConfig, TakesThePeriodsFromTheSettings) {
  auto ctx = sqlite_context();
  // These values come from the test context's default settings, not from constants in LoopConfig.
  LoopConfig config = LoopConfig::from_context(*ctx);
  EXPECT_EQ(config.threads, 3u);
  EXPECT_EQ(config.polling_interval, 100ms);
  EXPECT_EQ(config.heartbeat_interval, 60s);
  EXPECT_EQ(config.maintenance_interval, 180s);
  EXPECT_EQ(config.drain_budget, 4s);
  EXPECT_FALSE(config.cleanup) << "cleanup_interval 0 disables the clean-up";
  EXPECT_FALSE(config.memory) << "no limit, no memory check";

  // 200 ms is below a second, so it becomes 1 s. 512ull << 20 is 536870912 bytes, which is 512
  // MiB.
  ctx->settings.cleanup_interval = Duration::millis(200);
  ctx->settings.worker_max_rss_bytes = 512ull << 20;
  ctx->settings.worker_memory_check_interval = Duration::millis(10);
  ctx->settings.worker_memory_recycle_confirmations = 0;
  config = LoopConfig::from_context(*ctx);
  ASSERT_TRUE(config.cleanup);
  EXPECT_EQ(config.cleanup->period, 1s) << "periods below a second are raised to it";
  // The batch size was not changed above, so 500 comes from the default settings.
  EXPECT_EQ(config.cleanup->batch_size, 500u);
  ASSERT_TRUE(config.memory);
  EXPECT_EQ(config.memory->period, 1s);
  EXPECT_EQ(config.memory->confirmations, 1u) << "0 confirmations count as 1";
  EXPECT_EQ(config.memory->graceful_timeout, 300s);

  ctx->settings.preserve_finished_jobs = false;
  EXPECT_FALSE(LoopConfig::from_context(*ctx).cleanup) << "nothing is kept, so nothing to clean";
}

// Durations never get here unusable: the settings' rule refuses them (context tests).
TEST(WorkerLoopConfig, RefusesValuesTheLoopCannotWorkWith) {
  const std::vector<void (*)(context::Settings&)> changes = {
      [](context::Settings& s) { s.worker_threads = 0; },
      [](context::Settings& s) {
        // A nonzero interval turns the clean-up on, so the zero batch size is actually checked.
        s.cleanup_interval = Duration::seconds(60);
        s.cleanup_batch_size = 0;
      },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    auto ctx = sqlite_context();
    changes[i](ctx->settings);
    // Streaming i into the failure message names the change that failed to throw.
    EXPECT_THROW(LoopConfig::from_context(*ctx), TavrinError) << i;
  }
}

// Each case feeds sizes_mib to one watch in order and expects the readings in the same order.
struct WatchCase {
  std::uint64_t confirmations;
  std::vector<std::uint64_t> sizes_mib;
  std::vector<MemoryWatch::Reading> readings;
};

TEST(WorkerMemoryWatch, ConfirmsOnlyConsecutiveChecksAboveTheLimit) {
  using R = MemoryWatch::Reading;
  // The second case shows that a reading of 400 resets the count, so three more readings are
  // needed. The last case shows that exactly 512 MiB is within the limit.
  const WatchCase cases[] = {
      {3, {600, 600, 600}, {R::OverLimit, R::OverLimit, R::Confirmed}},
      {3, {600, 400, 600, 600, 600}, {R::OverLimit, R::WithinLimit, R::OverLimit, R::OverLimit, R::Confirmed}},
      {1, {600}, {R::Confirmed}},
      {3, {512, 100}, {R::WithinLimit, R::WithinLimit}},
  };
  for (const auto& c : cases) {
    logging::LogCapture log(*logging::Filter::parse("tavrin::worker=debug"));
    MemoryWatch watch(MemoryConfig{.limit_bytes = 512ull << 20, .period = 1s, .confirmations = c.confirmations,
                                   .graceful_timeout = 300s});
    std::vector<R> readings;
    // Shifting left by 20 turns MiB into bytes, as the limit is given in bytes.
    for (const auto size : c.sizes_mib) readings.push_back(watch.observe(size << 20));
    EXPECT_EQ(readings, c.readings);
    // Only the first case is checked for the per-reading warnings, numbered 1/3 and 2/3 before the
    // confirming reading.
    if (c.confirmations == 3 && c.sizes_mib.size() == 3) {
      EXPECT_EQ(count_logged(log, "Worker RSS 600 MiB exceeds configured limit 512 MiB (1/3)"), 1u);
      EXPECT_EQ(count_logged(log, "Worker RSS 600 MiB exceeds configured limit 512 MiB (2/3)"), 1u);
    }
  }
}

TEST(WorkerMemoryWatch, AnUnreadableSizeIsReportedOnce) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=warn"));
  // With a 1-byte limit and one confirmation, any readable size would confirm. A missing size
  // gives Unavailable instead.
  MemoryWatch watch(MemoryConfig{.limit_bytes = 1, .period = 1s, .confirmations = 1, .graceful_timeout = 1s});
  EXPECT_EQ(watch.observe(std::nullopt), MemoryWatch::Reading::Unavailable);
  // The second Unavailable adds no second log line.
  EXPECT_EQ(watch.observe(std::nullopt), MemoryWatch::Reading::Unavailable);
  EXPECT_EQ(count_logged(log, "current RSS is unavailable on this platform; worker memory recycle is disabled"), 1u);
}

}  // namespace
}  // namespace tavrin::worker
