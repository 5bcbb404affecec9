// The worker role from start-up through its timers to graceful shutdown, on
// every backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "db/quote.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "notify/sender.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/processes.hpp"
#include "query_builder/ready_executions.hpp"
#include "runtime/block_on.hpp"
#include "runtime/runtime_test_support.hpp"
#include "schema_builder/setup.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;

using test_support::count_logged;

class WorkerLoop : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    runtime_ = std::make_shared<runtime::Runtime>(6);
    ctx_ = test_support::test_context(pool_, tables_);
    ctx_->runtime_handle = runtime_;
    ctx_->app_name = prefix_;
    ctx_->settings.process_heartbeat_interval = Duration::millis(200);
    ctx_->settings.worker_polling_interval = Duration::seconds(3600);  // only the first tick and wake-ups claim
    ctx_->settings.shutdown_timeout = Duration::seconds(1);
    auto runnable = std::make_shared<context::Runnable>();
    runnable->class_name = "Job";
    ctx_->register_runnable(runnable);
  }

  void TearDown() override {
    ctx_->shutdown_token.cancel();
    for (const auto& task : tasks_) task.join_for(10s);
    runtime_->stop(5000ms);
    JobTablesTest::TearDown();
  }

  std::shared_ptr<Worker> start_worker() {
    auto worker = std::make_shared<Worker>(ctx_);
    tasks_.push_back(worker->start(*runtime_));
    EXPECT_TRUE(eventually([&] { return worker->process_id().has_value(); }, 10s));
    return worker;
  }

  std::int64_t add_ready_job(const std::string& queue = "default") {
    auto c = conn();
    const std::int64_t id = add_job(*c, "Job", queue);
    query_builder::ready_executions::insert(*c, tables_, id, queue, 0, db::now_utc());
    return id;
  }

  std::vector<query_builder::claimed_executions::Model> claims_of(std::int64_t process_id) {
    auto c = conn();
    return query_builder::claimed_executions::find_by_process_id(*c, tables_, process_id);
  }

  std::int64_t claims_of_nobody() {
    auto c = conn();
    return c->query_one("SELECT COUNT(*) AS n FROM " + db::quote_ident(backend(), tables_.claimed_executions))
        ->get_i64("n");
  }

  std::int64_t ready_count() {
    auto c = conn();
    return c->query_one("SELECT COUNT(*) AS n FROM " + db::quote_ident(backend(), tables_.ready_executions))
        ->get_i64("n");
  }

  std::optional<query_builder::processes::Model> process_row(std::int64_t id) {
    auto c = conn();
    return query_builder::processes::find_by_id(*c, tables_, id);
  }

  // What the outcome of a finished job does to its claim.
  void finish(const Worker& worker, const Execution& job) {
    auto c = conn();
    query_builder::claimed_executions::delete_by_id(*c, tables_, job.claimed().id);
    ctx_->ledger_remove(job.claimed().id);
    worker.idle_notify().notify_one();
  }

  std::shared_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<context::AppContext> ctx_;
  std::vector<runtime::TaskHandle> tasks_;
};

TEST_P(WorkerLoop, RegistersHeartbeatsAndDeregistersOnShutdown) {
  auto worker = start_worker();
  const std::int64_t id = *worker->process_id();
  const auto first = process_row(id)->last_heartbeat_at;
  EXPECT_TRUE(eventually([&] { return process_row(id)->last_heartbeat_at > first + 300ms; }, 5s));
  ctx_->shutdown_token.cancel();
  ASSERT_TRUE(tasks_.back().join_for(5s));
  EXPECT_FALSE(process_row(id)) << "the drain deletes the row last";
}

TEST_P(WorkerLoop, ClaimsDispatchesAndIsWokenWhenIdle) {
  ctx_->settings.worker_threads = 1;
  add_ready_job();
  add_ready_job();
  auto worker = start_worker();
  const auto first = runtime::block_on(*runtime_, worker->pick_job());
  EXPECT_EQ(claims_of(*worker->process_id()).size(), 1u) << "one thread, one claim";
  const auto picked_at = std::chrono::steady_clock::now();
  finish(*worker, *first);
  const auto second = runtime::block_on(*runtime_, worker->pick_job());
  EXPECT_NE(second->claimed().id, first->claimed().id);
  EXPECT_LT(std::chrono::steady_clock::now() - picked_at, 5s) << "woken at once, not by the hourly poll";
}

TEST_P(WorkerLoop, HeartbeatsKeepTheirPeriodDuringALongCleanUp) {
  // One row per statement with a pause after each: a run of many seconds.
  ctx_->settings.cleanup_interval = Duration::seconds(1);
  ctx_->settings.cleanup_batch_size = 1;
  {
    auto c = conn();
    for (int i = 0; i < 40; ++i) {
      const std::int64_t job = add_job(*c);
      query_builder::jobs::mark_finished(*c, tables_, job, db::now_utc() - std::chrono::hours(24 * 30));
    }
  }
  auto worker = start_worker();
  const std::int64_t id = *worker->process_id();
  db::Timestamp last = process_row(id)->last_heartbeat_at;
  std::chrono::microseconds longest{0};
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(100ms);
    const db::Timestamp now = process_row(id)->last_heartbeat_at;
    if (now != last) {
      longest = std::max(longest, now - last);
      last = now;
    }
  }
  EXPECT_GT(last, process_row(id)->created_at);
  EXPECT_LT(longest, 1000ms) << "heartbeats every 200 ms while the clean-up runs";
}

TEST_P(WorkerLoop, GracefulShutdownReturnsUnstartedClaimsToReady) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=warn"));
  ctx_->settings.worker_threads = 2;
  add_ready_job();
  add_ready_job();
  auto worker = start_worker();
  const std::int64_t id = *worker->process_id();
  const auto running = runtime::block_on(*runtime_, worker->pick_job());
  ASSERT_TRUE(ctx_->claim_ledger->begin_run(running->claimed().id));  // as perform() does
  ASSERT_TRUE(eventually([&] { return claims_of(id).size() == 2; }, 5s));
  const auto started = std::chrono::steady_clock::now();
  ctx_->shutdown_token.cancel();
  ASSERT_TRUE(tasks_.back().join_for(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "within its budget of 0.8 x shutdown_timeout";
  const auto left = claims_of(id);
  ASSERT_EQ(left.size(), 1u) << "the job inside perform() stays claimed";
  EXPECT_EQ(left[0].id, running->claimed().id);
  EXPECT_EQ(ready_count(), 1) << "the unstarted one is ready again";
  EXPECT_EQ(count_logged(log, "Shutdown drain timed out with jobs still inside perform()"), 1u);
}

TEST_P(WorkerLoop, ADeadProcessesClaimsAreFailedByAnotherWorkersPruningAndALiveOnesAreNot) {
  ctx_->settings.process_alive_threshold = Duration::seconds(2);
  // Two rows registered now; only the dead one stops beating.
  std::int64_t dead = 0;
  std::int64_t live = 0;
  std::int64_t dead_job = 0;
  {
    auto c = conn();
    dead = query_builder::processes::insert(*c, tables_, "Worker", 999998, "gone", std::nullopt, "worker",
                                            db::now_utc());
    live = query_builder::processes::insert(*c, tables_, "Worker", 999999, "here", std::nullopt, "worker",
                                            db::now_utc());
    dead_job = add_job(*c);
    const std::int64_t live_job = add_job(*c);
    const query_builder::claimed_executions::ClaimEntry entries[] = {
        {.job_id = dead_job, .process_id = dead, .created_at = db::now_utc()},
        {.job_id = live_job, .process_id = live, .created_at = db::now_utc()}};
    query_builder::claimed_executions::insert_all_returning(*c, tables_, entries);
  }
  std::atomic<bool> beating{true};
  std::thread heart([&] {
    while (beating) {
      auto c = conn();
      query_builder::processes::update_heartbeat_with_metadata(*c, tables_, live, std::nullopt, db::now_utc());
      std::this_thread::sleep_for(200ms);
    }
  });
  auto worker = start_worker();
  EXPECT_TRUE(process_row(dead)) << "alive until its heartbeat is older than the threshold";
  EXPECT_TRUE(eventually([&] { return !process_row(dead); }, 10s));
  beating = false;
  heart.join();
  // The row goes first; its claims are failed right after, each on its own.
  EXPECT_TRUE(eventually([&] { return claims_of(dead).empty(); }, 10s));
  auto c = conn();
  const auto errors = c->query("SELECT error FROM " + db::quote_ident(backend(), tables_.failed_executions) +
                               " WHERE job_id = " + std::to_string(dead_job));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].get_string("error").find("\"exception_class\":\"ProcessPrunedError\""), std::string::npos);
  EXPECT_TRUE(process_row(live)) << "a process that beats is never pruned";
  EXPECT_EQ(claims_of(live).size(), 1u);
  EXPECT_TRUE(process_row(*worker->process_id()));
}

TEST_P(WorkerLoop, AClaimThatCouldNotBeSettledIsSettledOnTheNextMaintenanceTick) {
  std::int64_t job = 0;
  ClaimedRow claim;
  {
    auto c = conn();
    job = add_job(*c);
    const query_builder::claimed_executions::ClaimEntry entry{.job_id = job, .created_at = db::now_utc()};
    claim = query_builder::claimed_executions::insert_all_returning(*c, tables_, std::span(&entry, 1)).at(0);
  }
  auto worker = std::make_shared<Worker>(ctx_);
  ctx_->ledger_set(claim.id, context::ClaimState::Dispatched);
  const auto reachable = ctx_->shared_connection;
  auto closed = test_support::test_pool(backend());
  closed->close(0ms);
  ctx_->shared_connection = closed;
  worker->fail_claimed_by_id(claim.id, job, "Job handler not found: Gone");
  EXPECT_EQ(ctx_->ledger_snapshot().at(claim.id), context::ClaimState::CleanupPending)
      << "not running, but still this process's row";
  EXPECT_EQ(claims_of_nobody(), 1);
  ctx_->shared_connection = reachable;
  worker->maintenance_once();
  EXPECT_TRUE(ctx_->ledger_snapshot().empty());
  EXPECT_EQ(claims_of_nobody(), 0);
  auto c = conn();
  const auto errors = c->query("SELECT error FROM " + db::quote_ident(backend(), tables_.failed_executions));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].get_string("error"), "Job handler not found: Gone");
}

TEST_P(WorkerLoop, AFailedStartIsLoggedAndTriedAgainWithBackoffUntilItSucceeds) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=error"));
  const auto processes = db::quote_ident(backend(), tables_.processes);
  const auto parked = db::quote_ident(backend(), tables_.processes + "_parked");
  conn()->execute(fmt::format("ALTER TABLE {} RENAME TO {}", processes, parked));
  auto worker = std::make_shared<Worker>(ctx_);
  tasks_.push_back(worker->start(*runtime_));
  ASSERT_TRUE(eventually([&] { return count_logged(log, "Worker start failed, retrying in 0.2 s: ") >= 2; }, 10s))
      << "the backoff is capped at the heartbeat interval";
  EXPECT_FALSE(worker->process_id());
  EXPECT_FALSE(ctx_->shutdown_token.is_cancelled()) << "the worker lives on";
  conn()->execute(fmt::format("ALTER TABLE {} RENAME TO {}", parked, processes));
  ASSERT_TRUE(eventually([&] { return worker->process_id().has_value(); }, 10s));
  EXPECT_TRUE(process_row(*worker->process_id()));
  const std::int64_t job = add_ready_job();
  worker->idle_notify().notify_one();  // the first tick may have passed before the job came
  const auto picked = runtime::block_on(*runtime_, worker->pick_job());
  EXPECT_EQ(picked->job().id, job) << "the loop runs once started";
}

TEST(WorkerStartBackoff, DoublesFromOneSecondUpToTheHeartbeatInterval) {
  LoopConfig config;
  config.heartbeat_interval = std::chrono::seconds(5);
  std::vector<LoopDuration> waits;
  for (std::uint32_t failures = 1; failures <= 5; ++failures) waits.push_back(config.start_backoff_after(failures));
  EXPECT_EQ(waits, (std::vector<LoopDuration>{1s, 2s, 4s, 5s, 5s}));
  config.heartbeat_interval = 200ms;
  EXPECT_EQ(config.start_backoff_after(1), LoopDuration(200ms));
}

INSTANTIATE_TEST_SUITE_P(Backends, WorkerLoop, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

class WorkerNotify : public WorkerLoop {};

TEST_P(WorkerNotify, ANotificationStartsAClaimPassAtOnce) {
  auto worker = start_worker();
  std::this_thread::sleep_for(300ms);  // the first poll has found nothing
  add_ready_job("critical");
  const auto sent_at = std::chrono::steady_clock::now();
  {
    auto c = conn();
    notify::send_notify(ctx_->app_name, *c, "critical");
  }
  const auto job = runtime::block_on(*runtime_, worker->pick_job());
  EXPECT_EQ(job->job().queue_name, "critical");
  EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 3s) << "not the hourly poll";
}

INSTANTIATE_TEST_SUITE_P(Postgres, WorkerNotify, ::testing::Values(db::Backend::Postgres),
                         test_support::backend_label);

// In a child process of its own: the exit ends the whole process.
TEST(WorkerMemoryRecycle, AConfirmedExcessEndsTheProcessWithStatus75) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto pool = test_support::test_pool(db::Backend::Sqlite);
        const auto tables = query_builder::TableConfig::with_prefix(test_support::unique_prefix());
        schema_builder::setup_database(*pool->acquire(), tables);
        auto ctx = test_support::test_context(pool, tables);
        ctx->settings.worker_max_rss_bytes = 1;  // every measurement is above it
        ctx->settings.worker_memory_recycle_confirmations = 1;
        ctx->settings.worker_memory_check_interval = Duration::seconds(1);
        runtime::Runtime runtime(4);
        auto worker = std::make_shared<Worker>(ctx);
        worker->start(runtime).join_for(30s);
        std::exit(1);
      },
      ::testing::ExitedWithCode(75), "");
}

}  // namespace
}  // namespace tavrin::worker
