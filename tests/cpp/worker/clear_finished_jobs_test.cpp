// The clean-up of old finished jobs, batch by batch, on every backend.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "context/settings_resolution.hpp"
#include "context/settings_test_support.hpp"
#include "db/quote.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/jobs.hpp"
#include "runtime/block_on.hpp"
#include "runtime/manual_clock.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"
#include "worker/clear_finished_jobs.hpp"

namespace tavrin::worker {
namespace {

using namespace std::chrono_literals;
using query_builder::col;
using runtime::testing::ManualClock;

using test_support::count_logged;

// Fixture run once per backend: each test builds its own job tables through JobTablesTest, fills
// them with add_jobs and reads back how many rows survive.
class ClearFinishedJobs : public test_support::JobTablesTest {
 protected:
  // `count` jobs finished at `finished_at` (none: not finished).
  void add_jobs(std::size_t count, std::optional<db::Timestamp> finished_at) {
    // Every job gets the same queue and class; only active_job_id differs between them.
    std::vector<query_builder::jobs::NewJob> jobs(count);
    for (std::size_t i = 0; i < count; ++i) {
      jobs[i].queue_name = "default";
      jobs[i].class_name = "Job";
      // next_ counts calls and i counts jobs within a call, so ids stay distinct across calls: the
      // third job of the second call is "1-2".
      jobs[i].active_job_id = fmt::format("{}-{}", next_, i);
    }
    // Bumped once per call, not once per job.
    ++next_;
    auto c = conn();
    const auto rows = query_builder::jobs::insert_all_returning(*c, tables_, jobs, db::now_utc());
    // With no finish time the rows are left exactly as inserted.
    if (!finished_at) return;
    for (const auto& row : rows) {
      // Finish times are set after the insert, one UPDATE per returned row, so 1200 jobs take 1200
      // statements.
      query_builder::execute_update(*c, query_builder::Update::table_(tables_.jobs)
                                            .set("finished_at", *finished_at)
                                            .and_where(query_builder::eq(col("id"), row.id)));
    }
  }

  std::int64_t jobs_left() {
    auto c = conn();
    // Counts every row, finished or not, so recent and unfinished jobs show up as survivors.
    return c->query_one("SELECT COUNT(*) AS n FROM " + db::quote_ident(backend(), tables_.jobs))->get_i64("n");
  }

  CleanupConfig config(std::uint64_t batch_size) const {
    // Retention of 14 days is 1,209,600 seconds, the figure the summary log line ends with.
    return CleanupConfig{.period = 1s, .retention = Duration::seconds(14 * 86400), .batch_size = batch_size};
  }

  // Call counter that add_jobs folds into every active_job_id.
  int next_ = 0;
};

// With 1200 jobs finished 20 days ago and a batch size of 500, the deletes run 500, 500, then 200;
// the 3 recent and 4 unfinished jobs, 7 in all, remain.
TEST_P(ClearFinishedJobs, DeletesOldFinishedJobsInBatchesAndKeepsTheRest) {
  const db::Timestamp old = db::now_utc() - std::chrono::hours(24 * 20);
  add_jobs(1200, old);
  add_jobs(3, db::now_utc() - std::chrono::hours(24));  // finished, but recently
  add_jobs(4, std::nullopt);                               // never finished
  auto ctx = test_support::test_context(pool_, tables_);
  ManualClock clock;
  runtime::Runtime runtime(2);
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=debug"));
  const std::uint64_t cleared = runtime::block_on(runtime, clear_finished_jobs(*ctx, config(500), clock, {}));
  EXPECT_EQ(cleared, 1200u);
  EXPECT_EQ(jobs_left(), 7);
  for (const char* line : {"Cleared 500 finished job(s) (total: 500)", "Cleared 500 finished job(s) (total: 1000)",
                           "Cleared 200 finished job(s) (total: 1200)", "Cleared 1200 finished job(s) older than 1209600s"})
    EXPECT_EQ(count_logged(log, line), 1u) << line;
  // One 300 ms pause is recorded per deleted batch, three here; the manual clock records it
  // without waiting.
  EXPECT_EQ(clock.sleeps(), (std::vector<runtime::Clock::duration>(3, 300ms)));
}

// Unfinished jobs are never old enough, so nothing is deleted, nothing is logged at debug level
// and no pause is taken.
TEST_P(ClearFinishedJobs, NothingOldLogsNothing) {
  add_jobs(2, std::nullopt);
  auto ctx = test_support::test_context(pool_, tables_);
  ManualClock clock;
  runtime::Runtime runtime(2);
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=debug"));
  EXPECT_EQ(runtime::block_on(runtime, clear_finished_jobs(*ctx, config(500), clock, {})), 0u);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

// With a batch size of 2 and 5 old jobs, only the first batch is deleted before the pause cancels
// the run, so 3 rows stay and the summary still reports 2.
TEST_P(ClearFinishedJobs, ShutdownStopsTheRunBeforeItsNextBatch) {
  add_jobs(5, db::now_utc() - std::chrono::hours(24 * 20));
  auto ctx = test_support::test_context(pool_, tables_);
  runtime::CancellationToken shutdown;
  // The clock cancels the token during the first pause.
  struct CancellingClock final : runtime::Clock {
    runtime::CancellationToken token;
    // Cancels and returns at once, so the run meets a cancelled token right after its first batch
    // without any real wait.
    boost::asio::awaitable<void> sleep_for(duration) override {
      token.cancel();
      co_return;
    }
  };
  CancellingClock clock;
  // Assigned from shutdown, so cancelling it inside sleep_for must reach the run through shutdown,
  // as the counts below require.
  clock.token = shutdown;
  runtime::Runtime runtime(2);
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=debug"));
  EXPECT_EQ(runtime::block_on(runtime, clear_finished_jobs(*ctx, config(2), clock, shutdown)), 2u);
  EXPECT_EQ(jobs_left(), 3);
  EXPECT_EQ(count_logged(log, "Clear finished jobs interrupted by shutdown"), 1u);
  EXPECT_EQ(count_logged(log, "Cleared 2 finished job(s) older than 1209600s"), 1u);
}

// A retention equal to the largest 64-bit unsigned value reaches past the clock's range, so even
// jobs finished a day after the epoch are kept: all 5 remain.
TEST_P(ClearFinishedJobs, ARetentionPastTheClocksRangeKeepsEveryFinishedJob) {
  add_jobs(2, db::Timestamp{std::chrono::hours(24)});  // the day after the epoch
  add_jobs(3, db::now_utc() - std::chrono::hours(24 * 20));
  auto ctx = test_support::test_context(pool_, tables_);
  ctx->settings = context::resolve_settings(
                      {}, context::test::env_of({{"TAVRIN_CLEAR_FINISHED_JOBS_AFTER", "18446744073709551615"}}))
                      .settings;
  // One-second interval; the ASSERT below checks that from_context then yields a cleanup config to
  // run.
  ctx->settings.cleanup_interval = Duration::seconds(1);
  const auto cleanup = LoopConfig::from_context(*ctx).cleanup;
  ASSERT_TRUE(cleanup);
  ManualClock clock;
  runtime::Runtime runtime(2);
  EXPECT_EQ(runtime::block_on(runtime, clear_finished_jobs(*ctx, *cleanup, clock, {})), 0u);
  EXPECT_EQ(jobs_left(), 5);
}

// Runs every test above once per backend in all_backends, named by backend_label.
INSTANTIATE_TEST_SUITE_P(Backends, ClearFinishedJobs, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::worker
