// The dispatcher role on each backend: its steps one by one, and its loop on
// the runtime, alone, racing a second dispatcher, and across a lost connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "db/quote.hpp"
#include "dispatcher/dispatcher.hpp"
#include "dispatcher/dispatcher_fixture.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "query_builder/processes.hpp"
#include "runtime/block_on.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/runtime_test_support.hpp"
#include "schema_builder/setup.hpp"

namespace tavrin::dispatcher::test {
namespace {

using core::JobDestination;
using namespace std::chrono_literals;
using runtime::testing::eventually;
using runtime::testing::ManualClock;

using test_support::count_logged;
using test_support::logged;

// Fixture for single steps and for the loop on a real runtime that the tests start and stop.
class DispatcherRoleTest : public DispatcherTest {
 protected:
  // A dispatcher over `ctx` with short periods, so that a loop test does not wait.
  static std::shared_ptr<Dispatcher> quick_dispatcher(const std::shared_ptr<context::AppContext>& ctx,
                                                      std::uint64_t batch_size = 500) {
    // Short polling and heartbeat periods are written into the settings before the Dispatcher is
    // built from `ctx`.
    ctx->settings.dispatcher_polling_interval = Duration::millis(20);
    ctx->settings.process_heartbeat_interval = Duration::millis(50);
    ctx->settings.dispatcher_batch_size = batch_size;
    return std::make_shared<Dispatcher>(ctx);
  }
  std::optional<query_builder::processes::Model> process_row(std::int64_t id) {
    return query_builder::processes::find_by_id(*conn(), tables_, id);
  }
  bool stop(runtime::TaskHandle& task, context::AppContext& ctx) {
    // The shutdown token is shared through the context, so cancelling it ends the loop. The result
    // is false if the task has not finished within 10 s.
    ctx.shutdown_token.cancel();
    return task.join_for(10s);
  }

  runtime::Runtime runtime_{4};
};

// Only the start step registers: a heartbeat before it leaves no process id, the start writes a
// row with kind, name and this process's pid, a later heartbeat keeps the same id, and the last
// step deletes the row.
TEST_P(DispatcherRoleTest, TheStartStepRegistersHeartbeatsRefreshAndTheLastStepDeletesTheRow) {
  auto dispatcher = std::make_shared<Dispatcher>(ctx_);
  EXPECT_FALSE(dispatcher->process_id());
  logging::LogCapture capture(*logging::Filter::parse("info"));
  dispatcher->heartbeat_once();
  EXPECT_FALSE(dispatcher->process_id()) << "a heartbeat registers nothing";
  EXPECT_TRUE(dispatcher->start_once());
  const auto id = dispatcher->process_id();
  ASSERT_TRUE(id);
  const auto row = process_row(*id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, "Dispatcher");
  EXPECT_EQ(row->name, "dispatcher");
  EXPECT_EQ(row->pid, ::getpid());
  EXPECT_TRUE(logged(capture, ">> Process started: Model {"));

  dispatcher->heartbeat_once();
  EXPECT_EQ(dispatcher->process_id(), id);
  dispatcher->deregister_once();
  EXPECT_FALSE(process_row(*id));
}

// The processes table is renamed away so that registration fails. The manual clock records each
// backoff wait, and the callback restores the table during the second wait, so the third attempt
// registers. The expected waits are 1 s and then 2 s, no job is promoted before registration, and
// once the id appears the callback cancels shutdown so `run` returns.
TEST_P(DispatcherRoleTest, AFailedStartIsLoggedAndTriedAgainWithBackoffBeforeTheLoopRuns) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::process=error"));
  const auto processes = db::quote_ident(backend(), tables_.processes);
  const auto parked = db::quote_ident(backend(), tables_.processes + "_parked");
  conn()->execute(fmt::format("ALTER TABLE {} RENAME TO {}", processes, parked));
  // Default settings here, so the next heartbeat is far off and registration can only come from
  // the retry.
  auto dispatcher = std::make_shared<Dispatcher>(ctx_);  // heartbeats a minute apart
  const auto job = scheduled_job(seconds_ago(1));
  auto clock = std::make_shared<ManualClock>();
  int waits = 0;
  std::optional<std::int64_t> registered;
  clock->on_sleep([&](runtime::Clock::duration) {
    // Restored during the second wait, so only the attempt after it can succeed.
    if (++waits == 2) conn()->execute(fmt::format("ALTER TABLE {} RENAME TO {}", parked, processes));
    if (waits <= 2) EXPECT_EQ(count(tables_.ready_executions, job), 0) << "nothing runs before the row is registered";
    registered = dispatcher->process_id();
    // Cancelled from inside a sleep so that the loop sees the cancellation at its next step.
    if (registered) ctx_->shutdown_token.cancel();
  });
  runtime::block_on(runtime_, dispatcher->run(clock));
  EXPECT_EQ(count_logged(log, "Dispatcher start failed, retrying in 1.0 s: "), 1u);
  EXPECT_EQ(count_logged(log, "Dispatcher start failed, retrying in 2.0 s: "), 1u);
  const auto sleeps = clock->sleeps();
  // At least two backoff waits plus one from the running loop.
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(std::vector(sleeps.begin(), sleeps.begin() + 2), (std::vector<runtime::Clock::duration>{1s, 2s}))
      << "registered at the third attempt, seconds after the table came back, not at the next heartbeat";
  EXPECT_EQ(count(tables_.ready_executions, job), 1) << "the loop ran once started";
  ASSERT_TRUE(registered);
  EXPECT_FALSE(process_row(*registered)) << "and deleted its row on shutdown";
}

TEST_P(DispatcherRoleTest, TheParentCheckStartsTheShutdownOnlyWhenTheParentChanged) {
  const std::uint32_t parent = static_cast<std::uint32_t>(::getppid());
  // Three recorded parents: 0 (no parent was recorded), the real parent (unchanged) and a
  // different pid (changed). Only the last one cancels the token and logs the warning.
  for (const std::uint32_t recorded : {0u, parent, parent + 1}) {
    auto ctx = test_support::test_context(pool_, tables_);
    ctx->parent_pid = recorded;
    logging::LogCapture capture(*logging::Filter::parse("warn"));
    std::make_shared<Dispatcher>(ctx)->parent_check_once();
    const bool changed = recorded == parent + 1;
    EXPECT_EQ(ctx->shutdown_token.is_cancelled(), changed) << recorded;
    EXPECT_EQ(logged(capture, "Supervisor went away (ppid changed), initiating graceful shutdown"), changed);
  }
}

// A good promotion reports its queue. After trap_inserts is applied to the ready table, the next
// promotion reports an empty set, logs a warning instead of throwing, and leaves the job
// scheduled.
TEST_P(DispatcherRoleTest, APromotionStepReportsTheQueuesAndAFailureIsLoggedNotThrown) {
  auto dispatcher = std::make_shared<Dispatcher>(ctx_);
  scheduled_job(seconds_ago(1), "mail");
  EXPECT_EQ(dispatcher->promote_once(), (std::set<std::string>{"mail"}));
  trap_inserts(tables_.ready_executions);
  const auto trapped = scheduled_job(seconds_ago(1), "trap");
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  EXPECT_EQ(dispatcher->promote_once(), std::set<std::string>{});
  EXPECT_TRUE(logged(capture, "Failed to promote scheduled jobs: "));
  EXPECT_EQ(destination_of(trapped), JobDestination::Scheduled);
}

TEST_P(DispatcherRoleTest, TheLoopPromotesDueJobsAndDeletesItsRowOnShutdown) {
  auto dispatcher = quick_dispatcher(ctx_);
  logging::LogCapture capture(*logging::Filter::parse("info"));
  auto task = dispatcher->start(runtime_);
  // Due 300 ms after the loop starts, so it is promoted by a later poll, not by the first one.
  const auto job = scheduled_job(db::now_utc() + 300ms);
  ASSERT_TRUE(eventually([&] { return count(tables_.ready_executions, job) == 1; }, 10s));
  const auto id = dispatcher->process_id();
  ASSERT_TRUE(id);
  ASSERT_TRUE(stop(task, *ctx_));
  EXPECT_FALSE(process_row(*id));
  EXPECT_TRUE(logged(capture, "Stopped"));
  EXPECT_TRUE(logged(capture, "Process stopped: name=dispatcher"));
}

TEST_P(DispatcherRoleTest, TheLoopOfASupervisedDispatcherEndsWhenItsParentIsGone) {
  // A recorded parent that differs from the real one makes the first parent check start the
  // shutdown, so the loop ends without `stop`.
  ctx_->parent_pid = static_cast<std::uint32_t>(::getppid()) + 1;
  auto dispatcher = quick_dispatcher(ctx_);
  logging::LogCapture capture(*logging::Filter::parse("info"));
  auto task = dispatcher->start(runtime_);
  ASSERT_TRUE(task.join_for(10s));
  EXPECT_TRUE(ctx_->shutdown_token.is_cancelled());
  EXPECT_TRUE(logged(capture, "Supervisor went away (ppid changed), initiating graceful shutdown"));
  EXPECT_TRUE(logged(capture, "Stopped"));
  EXPECT_TRUE(logged(capture, "Process stopped: name=dispatcher"));
  // The loop removes its own processes row on this exit path too.
  EXPECT_EQ(count(tables_.processes), 0);
}

// Two loops with batches of 7 race over 150 due jobs. Ready rows with 150 ids, all distinct, show
// that each job was promoted exactly once, and no failed promotion was logged.
TEST_P(DispatcherRoleTest, TwoLoopsOverTheSameRowsPromoteEachJobOnce) {
  constexpr int kJobs = 150;
  std::vector<std::shared_ptr<Dispatcher>> dispatchers = {quick_dispatcher(ctx_, 7), quick_dispatcher(ctx_, 7)};
  std::vector<runtime::TaskHandle> tasks;
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  // Spread over 0 to 19 seconds ago and priorities 0 to 3, so batches cut across both ordering
  // keys.
  for (int i = 0; i < kJobs; ++i) scheduled_job(seconds_ago(i % 20), "default", i % 4);
  for (auto& d : dispatchers) tasks.push_back(d->start(runtime_));
  ASSERT_TRUE(eventually([&] { return count(tables_.scheduled_executions) == 0; }, 30s));
  ctx_->shutdown_token.cancel();
  EXPECT_TRUE(runtime::TaskHandle::join_all(tasks, 10s));
  const auto ready = ready_job_ids();
  EXPECT_EQ(ready.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<std::int64_t>(ready.begin(), ready.end()).size(), static_cast<std::size_t>(kJobs));
  EXPECT_FALSE(logged(capture, "Failed to promote scheduled jobs"));
}

// The dispatcher gets a pool of one connection, which the test takes away
// from under it: the server ends the session (PostgreSQL, MySQL), or another
// connection holds the whole database past the busy timeout (SQLite).
TEST_P(DispatcherRoleTest, TheLoopKeepsRunningAfterItsConnectionIsLost) {
  // A 50 ms busy timeout lets the SQLite holder below make the dispatcher's statements fail
  // quickly instead of waiting.
  auto config = test_support::test_config(backend());
  config.sqlite_busy_timeout = 50ms;
  // With one connection, the session found below is the same one the dispatcher uses.
  auto own = db::Pool::create(config, db::PoolOptions{.max_connections = 1, .acquire_timeout = 10s});
  schema_builder::setup_database(*own->acquire(), tables_);
  // The test's own helpers get a separate pool, so they never wait on the dispatcher's single
  // connection.
  pool_ = db::Pool::create(config, db::PoolOptions{});  // the same database as `own`
  auto ctx = test_support::test_context(own, tables_);
  auto dispatcher = quick_dispatcher(ctx);
  auto task = dispatcher->start(runtime_);
  const auto first = scheduled_job(seconds_ago(1));
  ASSERT_TRUE(eventually([&] { return count(tables_.ready_executions, first) == 1; }, 10s));

  switch (backend()) {
    case db::Backend::Postgres: {
      // Reads the server pid of the dispatcher's connection and ends it from the test's pool.
      const auto pid = own->acquire()->query_one("SELECT pg_backend_pid() AS pid")->get_i64("pid");
      conn()->query("SELECT pg_terminate_backend(CAST($1 AS INTEGER))", {pid});
      break;
    }
    case db::Backend::MySql: {
      const auto id = own->acquire()->query_one("SELECT CONNECTION_ID() AS id")->get_i64("id");
      conn()->execute(fmt::format("KILL {}", id));
      break;
    }
    case db::Backend::Sqlite: {
      auto holder = conn();
      // An exclusive transaction held for 400 ms, far past the 50 ms busy timeout, makes the
      // dispatcher's statements fail while it is held.
      holder->execute("BEGIN EXCLUSIVE");
      std::this_thread::sleep_for(400ms);
      holder->execute("COMMIT");
      break;
    }
  }
  // A job promoted after the loss and a heartbeat newer than `before` show that both promotion and
  // heartbeats keep going.
  const auto second = scheduled_job(seconds_ago(1));
  EXPECT_TRUE(eventually([&] { return count(tables_.ready_executions, second) == 1; }, 10s));
  const auto id = dispatcher->process_id();
  ASSERT_TRUE(id);
  const auto before = process_row(*id)->last_heartbeat_at;
  EXPECT_TRUE(eventually([&] { return process_row(*id)->last_heartbeat_at > before; }, 10s));
  EXPECT_TRUE(stop(task, *ctx));
}

INSTANTIATE_TEST_SUITE_P(AllBackends, DispatcherRoleTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::dispatcher::test
