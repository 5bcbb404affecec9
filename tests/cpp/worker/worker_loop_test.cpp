// The worker role from start-up through its timers to graceful shutdown, on
// every backend: each step called alone on the manual clock, and the loop run
// on a clock that moves only when the test moves it.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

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
#include "runtime/manual_clock.hpp"
#include "runtime/runtime_test_support.hpp"
#include "runtime/stepped_clock.hpp"
#include "schema_builder/setup.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"
#include "transitions/emergency_cleanup.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;
using runtime::testing::ManualClock;
using runtime::testing::SteppedClock;

using test_support::count_logged;

// Runs the worker on every backend over fresh job tables; step tests drive a ManualClock, loop
// tests a SteppedClock that moves only when advanced.
class WorkerLoop : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    // Each test gets its own six-thread runtime, which TearDown stops only after every loop task
    // has ended.
    runtime_ = std::make_shared<runtime::Runtime>(6);
    ctx_ = test_support::test_context(pool_, tables_);
    ctx_->runtime_handle = runtime_;
    ctx_->app_name = prefix_;
    // The heartbeat interval also caps the start-up backoff, as the failed-start test shows with
    // its 200 ms waits.
    ctx_->settings.process_heartbeat_interval = Duration::millis(200);
    ctx_->settings.worker_polling_interval = Duration::seconds(3600);  // only the first tick and wake-ups claim
    // This gives a drain budget of 800 ms, 0.8 of the timeout.
    ctx_->settings.shutdown_timeout = Duration::seconds(1);
    auto runnable = std::make_shared<context::Runnable>();
    runnable->class_name = "Job";
    // The only class the test jobs use, so each claimed job has a runnable.
    ctx_->register_runnable(runnable);
  }

  void TearDown() override {
    // Cancels first so that every loop task begins its shutdown before the clocks are moved.
    ctx_->shutdown_token.cancel();
    // A step may be in the middle of a pause on a clock the test no longer
    // moves: move it on until every task of the loop has ended.
    for (const auto& task : tasks_) {
      // At most 200 turns of 50 ms real time each, every turn moving all clocks 1 s: up to 10 s
      // real and 200 s on the clocks per task.
      for (int turn = 0; turn < 200 && !task.join_for(50ms); ++turn)
        for (const auto& clock : clocks_) clock->advance(1s);
      EXPECT_TRUE(task.join_for(0ms)) << "a task of the loop outlives the test";
    }
    // The runtime stops only after the tasks are joined, and the tables are dropped last.
    runtime_->stop(5000ms);
    JobTablesTest::TearDown();
  }

  // A worker whose steps the test calls, registered as start-up does it.
  std::shared_ptr<Worker> started_steps(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>()) {
    // start_once registers the process row without starting the loop, so each step can be called
    // by hand.
    auto worker = std::make_shared<Worker>(ctx_, std::move(clock));
    EXPECT_TRUE(worker->start_once());
    return worker;
  }

  // A worker running its loop on `clock`, once its process row is registered.
  std::shared_ptr<Worker> start_loop(std::shared_ptr<SteppedClock> clock) {
    // Kept so TearDown can move this clock until the loop's tasks end.
    clocks_.push_back(clock);
    auto worker = std::make_shared<Worker>(ctx_, std::move(clock));
    tasks_.push_back(worker->start(*runtime_));
    // The loop registers its row on its own threads, so the test waits up to 10 s for the process
    // id.
    EXPECT_TRUE(eventually([&] { return worker->process_id().has_value(); }, 10s));
    return worker;
  }

  // Blocks until the worker hands out an execution.
  std::shared_ptr<Execution> pick(Worker& worker) { return runtime::block_on(*runtime_, worker.pick_job()); }

  std::int64_t add_ready_job(const std::string& queue = "default") {
    auto c = conn();
    const std::int64_t id = add_job(*c, "Job", queue);
    // A job counts as ready only once it has a ready row as well as a job row.
    query_builder::ready_executions::insert(*c, tables_, id, queue, 0, db::now_utc());
    return id;
  }

  std::vector<query_builder::claimed_executions::Model> claims_of(std::int64_t process_id) {
    auto c = conn();
    return query_builder::claimed_executions::find_by_process_id(*c, tables_, process_id);
  }

  std::int64_t rows_in(const std::string& table) {
    auto c = conn();
    // The count is aliased n so that get_i64 can read it by name on every backend.
    return c->query_one("SELECT COUNT(*) AS n FROM " + db::quote_ident(backend(), table))->get_i64("n");
  }

  std::optional<query_builder::processes::Model> process_row(std::int64_t id) {
    auto c = conn();
    return query_builder::processes::find_by_id(*c, tables_, id);
  }

  // Puts the row's heartbeat an hour back, so that the next one shows.
  db::Timestamp age_heartbeat(std::int64_t id) {
    const db::Timestamp aged = db::now_utc() - std::chrono::hours(1);
    auto c = conn();
    // The aged time is written as the heartbeat, and the helper returns it so the caller can
    // compare the next beat against it.
    query_builder::processes::update_heartbeat_with_metadata(*c, tables_, id, std::nullopt, aged);
    return aged;
  }

  // What the outcome of a finished job does to its claim.
  void finish(const Worker& worker, const Execution& job) {
    // Deletes the claim row and the ledger entry, then signals the idle notify: with the clock
    // standing still and an hour-long polling interval, that signal is what starts the next claim.
    auto c = conn();
    query_builder::claimed_executions::delete_by_id(*c, tables_, job.claimed().id);
    ctx_->ledger_remove(job.claimed().id);
    worker.idle_notify().notify_one();
  }

  std::shared_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<context::AppContext> ctx_;
  std::vector<runtime::TaskHandle> tasks_;
  std::vector<std::shared_ptr<SteppedClock>> clocks_;
};

// ---- the steps, each called alone

TEST_P(WorkerLoop, TheProcessRowStepsRegisterRefreshAndDeleteIt) {
  // A refreshed heartbeat lies past the aged one; the drain then deletes the row, and with no job
  // to wait for, it never sleeps.
  auto clock = std::make_shared<ManualClock>();
  auto worker = started_steps(clock);
  const std::int64_t id = *worker->process_id();
  const db::Timestamp aged = age_heartbeat(id);
  worker->heartbeat_once();
  EXPECT_GT(process_row(id)->last_heartbeat_at, aged);
  runtime::block_on(*runtime_, worker->shutdown_worker_process(worker->config().drain_budget));
  EXPECT_FALSE(process_row(id)) << "the drain deletes the row last";
  EXPECT_TRUE(clock->sleeps().empty()) << "no job to wait for";
}

TEST_P(WorkerLoop, AClaimPassFillsTheFreeThreadsAndAnIdlePassClaimsAgain) {
  // With one thread, a pass claims one job, and an idle pass claims nothing until that job is
  // finished.
  ctx_->settings.worker_threads = 1;
  add_ready_job();
  add_ready_job();
  auto worker = started_steps();
  const std::int64_t id = *worker->process_id();
  worker->process_available_jobs("POLLING");
  EXPECT_EQ(claims_of(id).size(), 1u) << "one thread, one claim";
  const auto first = pick(*worker);
  worker->claim_when_idle();
  EXPECT_EQ(claims_of(id).size(), 1u) << "its thread is busy";
  finish(*worker, *first);
  worker->claim_when_idle();
  const auto second = pick(*worker);
  EXPECT_NE(second->claimed().id, first->claimed().id);
}

TEST_P(WorkerLoop, TheDrainWaitsItsBudgetOnTheClockAndReturnsUnstartedClaimsToReady) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=warn"));
  // Two threads claim both jobs; one is marked running, so the drain waits out the whole budget,
  // gives the unstarted claim back to ready and logs the timeout once.
  ctx_->settings.worker_threads = 2;
  add_ready_job();
  add_ready_job();
  auto clock = std::make_shared<ManualClock>();
  auto worker = started_steps(clock);
  const std::int64_t id = *worker->process_id();
  worker->process_available_jobs("POLLING");
  const auto running = pick(*worker);
  // begin_run marks the claim as inside perform(), which is what keeps it claimed through the
  // drain.
  ASSERT_TRUE(ctx_->claim_ledger->begin_run(running->claimed().id));  // as perform() does
  ASSERT_EQ(claims_of(id).size(), 2u);
  const LoopDuration budget = worker->config().drain_budget;
  EXPECT_EQ(budget, 800ms) << "0.8 x shutdown_timeout";
  runtime::block_on(*runtime_, worker->shutdown_worker_process(budget));
  const auto sleeps = clock->sleeps();
  // The drain's sleeps add up to exactly the budget, 800 ms, since the running job never ends.
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), runtime::Clock::duration::zero()), budget);
  const auto left = claims_of(id);
  ASSERT_EQ(left.size(), 1u) << "the job inside perform() stays claimed";
  EXPECT_EQ(left[0].id, running->claimed().id);
  EXPECT_EQ(rows_in(tables_.ready_executions), 1) << "the unstarted one is ready again";
  EXPECT_EQ(count_logged(log, "Shutdown drain timed out with jobs still inside perform()"), 1u);
}

TEST_P(WorkerLoop, ADeadProcessesClaimsAreFailedByAnotherWorkersPruningAndALiveOnesAreNot) {
  // Two process rows with made-up pids, each holding one claim; pruning needs a heartbeat more
  // than 2 s old.
  ctx_->settings.process_alive_threshold = Duration::seconds(2);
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
  auto worker = started_steps();
  worker->maintenance_once();
  EXPECT_TRUE(process_row(dead)) << "alive until its heartbeat is older than the threshold";
  // An hour back is far past the 2 s threshold.
  age_heartbeat(dead);  // only the dead one stops beating
  worker->maintenance_once();
  EXPECT_FALSE(process_row(dead));
  // The row goes first; its claims are failed right after, each on its own.
  EXPECT_TRUE(claims_of(dead).empty());
  auto c = conn();
  const auto errors = c->query("SELECT error FROM " + db::quote_ident(backend(), tables_.failed_executions) +
                               " WHERE job_id = " + std::to_string(dead_job));
  ASSERT_EQ(errors.size(), 1u);
  // The failure record is JSON carrying the exception class ProcessPrunedError.
  EXPECT_NE(errors[0].get_string("error").find("\"exception_class\":\"ProcessPrunedError\""), std::string::npos);
  EXPECT_TRUE(process_row(live)) << "a process that beats is never pruned";
  EXPECT_EQ(claims_of(live).size(), 1u);
  EXPECT_TRUE(process_row(*worker->process_id()));
}

// A claim with no process id is dispatched, then failed while the shared connection points at a
// closed pool; the ledger keeps it as CleanupPending until the next maintenance tick stores the
// failure.
TEST_P(WorkerLoop, AClaimThatCouldNotBeSettledIsSettledOnTheNextMaintenanceTick) {
  std::int64_t job = 0;
  ClaimedRow claim;
  {
    auto c = conn();
    job = add_job(*c);
    const query_builder::claimed_executions::ClaimEntry entry{.job_id = job, .created_at = db::now_utc()};
    claim = query_builder::claimed_executions::insert_all_returning(*c, tables_, std::span(&entry, 1)).at(0);
  }
  auto worker = std::make_shared<Worker>(ctx_, std::make_shared<ManualClock>());
  ctx_->ledger_set(claim.id, context::ClaimState::Dispatched);
  const auto reachable = ctx_->shared_connection;
  auto closed = test_support::test_pool(backend());
  // A pool closed at once makes every use of the shared connection fail, as in an outage.
  closed->close(0ms);
  ctx_->shared_connection = closed;
  worker->fail_claimed_by_id(claim.id, job, "Job handler not found: Gone");
  // The row could not be written, so the claim stays in the ledger for maintenance to settle.
  EXPECT_EQ(ctx_->ledger_snapshot().at(claim.id), context::ClaimState::CleanupPending)
      << "not running, but still this process's row";
  EXPECT_EQ(rows_in(tables_.claimed_executions), 1);
  ctx_->shared_connection = reachable;
  worker->maintenance_once();
  EXPECT_TRUE(ctx_->ledger_snapshot().empty());
  EXPECT_EQ(rows_in(tables_.claimed_executions), 0);
  auto c = conn();
  const auto errors = c->query("SELECT error FROM " + db::quote_ident(backend(), tables_.failed_executions));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].get_string("error"), "Job handler not found: Gone");
}

// An outcome waiting through an outage is tried at every claim pass, 25 s of
// them at the default polling interval: it is logged when it starts to wait,
// now and then while it waits, and when it is stored, not at every try.
TEST_P(WorkerLoop, AnOutcomeWaitingThroughAnOutageIsLoggedNowAndThenNotAtEveryTry) {
  // An outcome stuck behind a closed pool is retried at 250 passes 100 ms apart (25 s); the logs
  // hold one line at the start, one every 10 s after it (at 10 s and 20 s), and one once the
  // outcome is stored.
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=info"));
  auto clock = std::make_shared<ManualClock>();
  auto worker = started_steps(clock);
  transitions::OutcomeValues outcome;
  {
    auto c = conn();
    const std::int64_t job = add_job(*c);
    const query_builder::claimed_executions::ClaimEntry entry{
        .job_id = job, .process_id = worker->process_id(), .created_at = db::now_utc()};
    outcome.claimed_id = query_builder::claimed_executions::insert_all_returning(*c, tables_, std::span(&entry, 1))
                             .at(0)
                             .id;
    outcome.job = *query_builder::jobs::find_by_id(*c, tables_, job);
  }
  ctx_->ledger_set(outcome.claimed_id, context::ClaimState::InFlight);
  const auto reachable = ctx_->shared_connection;
  auto closed = test_support::test_pool(backend());
  closed->close(0ms);
  ctx_->shared_connection = closed;
  // false means the outcome could not be stored and is left for the claim passes to retry.
  EXPECT_FALSE(transitions::emergency_cleanup(*ctx_, outcome));
  for (int pass = 0; pass < 250; ++pass) {
    worker->process_available_jobs("POLLING");
    clock->advance(100ms);
  }
  EXPECT_EQ(count_logged(log, fmt::format("Failed to get DB for emergency cleanup of job {}", outcome.job.id)), 1u);
  EXPECT_EQ(count_logged(log, fmt::format("The outcome of job {} is still pending", outcome.job.id)), 2u)
      << "one line each 10 s after the first";
  EXPECT_EQ(rows_in(tables_.claimed_executions), 1);

  ctx_->shared_connection = reachable;
  worker->process_available_jobs("POLLING");
  EXPECT_EQ(count_logged(log, fmt::format("Stored the pending outcome of job {}", outcome.job.id)), 1u);
  EXPECT_EQ(rows_in(tables_.claimed_executions), 0);
  EXPECT_TRUE(ctx_->ledger_snapshot().empty());
}

TEST_P(WorkerLoop, AFailedStartIsLoggedAndTriedAgainWithBackoffUntilItSucceeds) {
  // Renaming the processes table makes registration fail; the second wait renames it back, so
  // start-up fails twice, waits 200 ms each time and then succeeds.
  logging::LogCapture log(*logging::Filter::parse("tavrin::process=error"));
  const auto processes = db::quote_ident(backend(), tables_.processes);
  const auto parked = db::quote_ident(backend(), tables_.processes + "_parked");
  conn()->execute(fmt::format("ALTER TABLE {} RENAME TO {}", processes, parked));
  auto clock = std::make_shared<ManualClock>();
  auto worker = std::make_shared<Worker>(ctx_, clock);
  int waits = 0;
  clock->on_sleep([&](runtime::Clock::duration) {
    // No process id exists during any wait, so a failed start registers nothing.
    EXPECT_FALSE(worker->process_id());
    if (++waits == 2) conn()->execute(fmt::format("ALTER TABLE {} RENAME TO {}", parked, processes));
  });
  EXPECT_TRUE(runtime::block_on(*runtime_, worker->start_with_backoff()));
  // The delay appears in the log as 0.2 s, the 200 ms heartbeat interval.
  EXPECT_EQ(count_logged(log, "Worker start failed, retrying in 0.2 s: "), 2u);
  EXPECT_EQ(clock->sleeps(), (std::vector<runtime::Clock::duration>{200ms, 200ms}))
      << "the backoff is capped at the heartbeat interval";
  EXPECT_FALSE(ctx_->shutdown_token.is_cancelled()) << "the worker lives on";
  ASSERT_TRUE(worker->process_id());
  EXPECT_TRUE(process_row(*worker->process_id()));
  const std::int64_t job = add_ready_job();
  worker->process_available_jobs("POLLING");
  EXPECT_EQ(pick(*worker)->job().id, job) << "it claims once started";
}

// ---- the loop, on a clock that moves only when the test moves it

TEST_P(WorkerLoop, TheLoopClaimsAtOnceAgainWhenAThreadIsIdleAndDeregistersOnShutdown) {
  // One thread on a clock that never moves: the first job comes from the loop's first tick, the
  // second only from the idle wake-up after finish(), and shutdown then deletes the process row.
  ctx_->settings.worker_threads = 1;
  add_ready_job();
  add_ready_job();
  auto worker = start_loop(std::make_shared<SteppedClock>());
  const std::int64_t id = *worker->process_id();
  const auto first = pick(*worker);
  EXPECT_EQ(claims_of(id).size(), 1u) << "one thread, one claim";
  finish(*worker, *first);
  // The clock stands still: only the idle wake-up can claim the second job.
  const auto second = pick(*worker);
  EXPECT_NE(second->claimed().id, first->claimed().id);
  finish(*worker, *second);
  ctx_->shutdown_token.cancel();
  // The loop's task must end within 10 s real time once shutdown is cancelled.
  ASSERT_TRUE(tasks_.back().join_for(10s));
  EXPECT_FALSE(process_row(id)) << "the drain deletes the row last";
}

TEST_P(WorkerLoop, HeartbeatsKeepTheirPeriodDuringALongCleanUp) {
  // One row per batch and a pause of 300 ms on the clock after each: a run of 12 s.
  ctx_->settings.cleanup_interval = Duration::seconds(1);
  ctx_->settings.cleanup_batch_size = 1;
  {
    auto c = conn();
    for (int i = 0; i < 40; ++i) {
      const std::int64_t job = add_job(*c);
      query_builder::jobs::mark_finished(*c, tables_, job, db::now_utc() - std::chrono::hours(24 * 30));
    }
  }
  auto clock = std::make_shared<SteppedClock>();
  auto worker = start_loop(clock);
  const std::int64_t id = *worker->process_id();
  // Only the heartbeat task waits for 200 ms: its first beat is done.
  ASSERT_TRUE(eventually([&] { return clock->sleeping_until(200ms); }, 10s));
  // Each beat ages the row, moves the clock one heartbeat interval and waits for a newer
  // heartbeat: ten beats take 2 s on the clock.
  for (int beat = 1; beat <= 10; ++beat) {
    const db::Timestamp aged = age_heartbeat(id);
    clock->advance(200ms);
    ASSERT_TRUE(eventually([&] { return process_row(id)->last_heartbeat_at > aged; }, 10s)) << "beat " << beat;
  }
  // Jobs still left show the beats came while the clean-up was still running.
  EXPECT_GT(rows_in(tables_.jobs), 0) << "the clean-up still runs";
}

INSTANTIATE_TEST_SUITE_P(Backends, WorkerLoop, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

// A subclass of its own so that it can be instantiated for Postgres alone.
class WorkerNotify : public WorkerLoop {};

TEST_P(WorkerNotify, ANotificationStartsAClaimPassAtOnce) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=debug"));
  auto worker = start_loop(std::make_shared<SteppedClock>());
  // One POLLING line means the first poll has run and found nothing to claim.
  ASSERT_TRUE(eventually([&] { return count_logged(log, "[POLLING] channel capacity=") == 1; }, 10s))
      << "the first poll has found nothing";
  add_ready_job("critical");
  {
    auto c = conn();
    // The notification names the queue of the new job and should start a claim pass without a
    // poll.
    notify::send_notify(ctx_->app_name, *c, "critical");
  }
  // The clock stands still: no poll comes after the first.
  const auto job = pick(*worker);
  EXPECT_EQ(job->job().queue_name, "critical");
  finish(*worker, *job);
}

// Only Postgres runs the notification test.
INSTANTIATE_TEST_SUITE_P(Postgres, WorkerNotify, ::testing::Values(db::Backend::Postgres),
                         test_support::backend_label);

// In a child process of its own: the exit ends the whole process.
TEST(WorkerMemoryRecycle, AConfirmedExcessEndsTheProcessWithStatus75) {
  // The threadsafe style runs the child as a fresh run of the test binary, since the statement
  // below starts a runtime with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, a one-byte limit with a single confirmation and a 1 s check interval requests a
  // recycle at the first check; exits 2 and 3 mark which step failed, exit 1 means the worker
  // never ended the process, and only 75 passes.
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
        auto clock = std::make_shared<SteppedClock>();
        auto worker = std::make_shared<Worker>(ctx, clock);
        auto task = worker->start(runtime);
        // The first check confirms the excess; the next, a period later, finds the worker drained.
        if (!eventually([&] { return worker->memory_recycle().requested(); }, 30s)) std::exit(2);
        if (!ctx->quiet_token.is_cancelled()) std::exit(3);
        clock->advance(1s);
        task.join_for(30s);
        std::exit(1);
      },
      ::testing::ExitedWithCode(75), "");
}

}  // namespace
}  // namespace tavrin::worker
