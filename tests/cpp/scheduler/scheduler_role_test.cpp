// The scheduler role: start, heartbeat, parent check and stop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "config/scoped_env.hpp"
#include "core/enqueue_fixture.hpp"
#include "db/quote.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "runtime/block_on.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "scheduler/scheduler.hpp"

namespace tavrin::scheduler {
namespace {

using namespace std::chrono_literals;
using config::testing::ScopedEnv;
using config::testing::ScopedWorkDir;

using test_support::logged;

// Short heartbeat (50 ms) and polling (20 ms) intervals keep the role's loops turning quickly, and
// runtime_handle points the shared context at this test's 4-thread runtime.
class SchedulerRoleTest : public core::test::EnqueueTest {
 protected:
  void SetUp() override {
    EnqueueTest::SetUp();
    ctx_->runtime_handle = runtime_;
    ctx_->settings.process_heartbeat_interval = Duration::millis(50);
    ctx_->settings.dispatcher_polling_interval = Duration::millis(20);
  }
  // The token is cancelled before the runtime stops, so loops a test left running can end within
  // stop's 5 s limit.
  void TearDown() override {
    ctx_->shutdown_token.cancel();
    runtime_->stop(5s);
    EnqueueTest::TearDown();
  }

  // Tasks go under development, the section read when TAVRIN_ENV is unset; callers indent each
  // task by two spaces.
  void write_schedule(const std::string& tasks) {
    std::ofstream("recurring.yml") << "development:\n" << tasks;
  }
  std::shared_ptr<Scheduler> scheduler() { return std::make_shared<Scheduler>(ctx_); }

  // Counts processes rows whose kind is Scheduler, with quoted names and the backend's own
  // placeholder for the bound kind.
  std::int64_t scheduler_rows() {
    auto c = conn();
    const auto q = [&](std::string_view name) { return db::quote_ident(backend(), name); };
    return c->query_one(fmt::format("SELECT COUNT(*) FROM {} WHERE {} = {}", q(tables_.processes), q("kind"),
                                    core::test::placeholder(backend(), 1)),
                        {std::string("Scheduler")})
        ->get_i64(std::size_t{0});
  }

  std::shared_ptr<runtime::Runtime> runtime_ = std::make_shared<runtime::Runtime>(4);
  ScopedWorkDir dir_;
  ScopedEnv first_{"RECURRING_SCHEDULE", std::nullopt};
  ScopedEnv second_{"TAVRIN_RECURRING_SCHEDULE", std::nullopt};
  ScopedEnv env_{"TAVRIN_ENV", std::nullopt};
};

// The first pass writes no file and the second writes a section holding only a comment; the order
// matters, since the second pass's file would otherwise already exist for the first. Both give no
// tasks, so start's task ends within 5 s with no process row and no id.
TEST_P(SchedulerRoleTest, WithoutTasksTheRoleEndsAtOnceAndRegistersNothing) {
  for (const char* schedule : {"", "  # nothing yet\n"}) {
    SCOPED_TRACE(schedule);
    if (*schedule) write_schedule(schedule);
    logging::LogCapture capture(*logging::Filter::parse("info"));
    auto role = scheduler();
    EXPECT_TRUE(role->start(*runtime_).join_for(5s));
    EXPECT_TRUE(logged(capture.lines(), "No recurring tasks found, skipping scheduler"));
    EXPECT_EQ(scheduler_rows(), 0);
    EXPECT_EQ(role->process_id(), std::nullopt);
  }
}

// The unparsable task still counts among the three started and gets a recurring_tasks row; its
// parse failure is logged on its own line.
TEST_P(SchedulerRoleTest, RunsOneLoopPerTaskAndStopsOnShutdown) {
  write_schedule(
      "  a:\n    class: A\n    schedule: '@yearly'\n"
      "  b:\n    class: B\n    schedule: every day at 5am\n"
      "  broken:\n    class: C\n    schedule: not a schedule\n");
  logging::LogCapture capture(*logging::Filter::parse("info"));
  auto role = scheduler();
  const auto task = role->start(*runtime_);
  // Started once the role has logged its task loops.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !logged(capture.lines(), "Started 3 scheduled tasks") && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(scheduler_rows(), 1);
  EXPECT_EQ(count(tables_.recurring_tasks), 3);
  ASSERT_TRUE(role->process_id());
  // Cancelling the shared token is the only stop signal; afterwards the row is deleted but
  // process_id still reports the last id.
  ctx_->shutdown_token.cancel();
  ASSERT_TRUE(task.join_for(10s));
  EXPECT_EQ(scheduler_rows(), 0);
  EXPECT_TRUE(role->process_id());  // kept after the stop
  const auto lines = capture.lines();
  for (const char* line : {">> Process started: ", "Started 3 scheduled tasks",
                           "Failed to parse cron expression for task broken",
                           "Scheduler stopping - waiting for 3 tasks to complete",
                           "All scheduler tasks completed gracefully", "Scheduler stopped"}) {
    EXPECT_TRUE(logged(lines, line)) << line;
  }
}

// With inserts into recurring_tasks trapped, starting fails after the process row is registered.
// Each start_once returns Retry and logs once, yet the row from the first try is kept rather than
// registered twice, no task loop is spawned, and stop_once removes the row.
TEST_P(SchedulerRoleTest, AFailedStartIsLoggedAndTriedAgain) {
  trap_inserts(tables_.recurring_tasks);
  write_schedule("  a:\n    class: A\n    schedule: '@yearly'\n    queue: trap\n");
  logging::LogCapture capture(*logging::Filter::parse("info"));
  SchedulerRun run(scheduler());
  EXPECT_EQ(run.start_once(), SchedulerRun::Start::Retry);
  EXPECT_EQ(run.start_once(), SchedulerRun::Start::Retry);
  EXPECT_TRUE(run.row());
  EXPECT_TRUE(run.task_loops().empty());
  const auto lines = capture.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("Scheduler start failed, retrying in ") !=
                                   std::string::npos;
                          }),
            2);
  EXPECT_EQ(scheduler_rows(), 1);
  runtime::block_on(*runtime_, run.stop_once());
  EXPECT_EQ(scheduler_rows(), 0);
}

// The processes table is renamed away so registration fails. The manual clock records each retry
// wait instead of sleeping: waits of 1 s then 2 s, with the third attempt succeeding once the
// table is back, show a backoff rather than a wait for the 60 s heartbeat. The filter keeps only
// the process target's error lines.
TEST_P(SchedulerRoleTest, AStartThatCannotRegisterIsTriedAgainWithBackoffNotAtTheNextHeartbeat) {
  write_schedule("  a:\n    class: A\n    schedule: '@yearly'\n");
  ctx_->settings.process_heartbeat_interval = Duration::seconds(60);
  const auto processes = db::quote_ident(backend(), tables_.processes);
  const auto parked = db::quote_ident(backend(), tables_.processes + "_parked");
  conn()->execute(fmt::format("ALTER TABLE {} RENAME TO {}", processes, parked));
  logging::LogCapture capture(*logging::Filter::parse("tavrin::process=error"));
  auto clock = std::make_shared<runtime::testing::ManualClock>();
  auto role = std::make_shared<Scheduler>(ctx_, clock);
  int waits = 0;
  clock->on_sleep([&](runtime::Clock::duration) {
    // Restoring the table at the second wait lets the third attempt register.
    if (++waits == 2) conn()->execute(fmt::format("ALTER TABLE {} RENAME TO {}", parked, processes));
    // Once registered the role is told to stop, so run() returns.
    if (role->process_id()) ctx_->shutdown_token.cancel();
  });
  runtime::block_on(*runtime_, role->run());
  const auto sleeps = clock->sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(std::vector(sleeps.begin(), sleeps.begin() + 2), (std::vector<runtime::Clock::duration>{1s, 2s}))
      << "registered at the third attempt, seconds after the table came back, not at the next heartbeat";
  EXPECT_TRUE(logged(capture.lines(), "Scheduler start failed, retrying in 1.0 s: "));
  EXPECT_TRUE(logged(capture.lines(), "Scheduler start failed, retrying in 2.0 s: "));
  EXPECT_TRUE(role->process_id());
  EXPECT_EQ(scheduler_rows(), 0) << "the stop deleted the row";
}

// After the row is deleted from outside, one heartbeat registers a new row with a new id; after
// the table is dropped, the heartbeat only logs a warning and does not throw.
TEST_P(SchedulerRoleTest, HeartbeatsOutliveAVanishedRowAndAFailingDatabase) {
  write_schedule("  a:\n    class: A\n    schedule: '@yearly'\n");
  auto role = scheduler();
  SchedulerRun run(role);
  ASSERT_EQ(run.start_once(), SchedulerRun::Start::Started);
  const auto first = role->process_id();
  ASSERT_TRUE(first);
  conn()->execute("DELETE FROM " + db::quote_ident(backend(), tables_.processes));
  run.heartbeat_once();
  EXPECT_EQ(scheduler_rows(), 1);
  EXPECT_NE(role->process_id(), first);

  logging::LogCapture capture(*logging::Filter::parse("warn"));
  conn()->execute("DROP TABLE " + db::quote_ident(backend(), tables_.processes));
  run.heartbeat_once();
  EXPECT_TRUE(logged(capture.lines(), "Scheduler heartbeat failed: "));
  ctx_->shutdown_token.cancel();
  runtime::block_on(*runtime_, run.stop_once());
}

TEST_P(SchedulerRoleTest, ASupervisedSchedulerStopsWhenItsParentChanges) {
  write_schedule("  a:\n    class: A\n    schedule: '@yearly'\n");
  // One more than the real parent pid never matches, so the parent check sees a change at once and
  // the role cancels the shared token itself.
  ctx_->parent_pid = static_cast<std::uint32_t>(::getppid()) + 1;
  logging::LogCapture capture(*logging::Filter::parse("info"));
  const auto task = scheduler()->start(*runtime_);
  ASSERT_TRUE(task.join_for(10s));
  EXPECT_TRUE(ctx_->shutdown_token.is_cancelled());
  EXPECT_TRUE(logged(capture.lines(), "Supervisor went away (ppid changed), initiating graceful shutdown"));
  EXPECT_TRUE(logged(capture.lines(), "Scheduler stopped"));
  EXPECT_EQ(scheduler_rows(), 0);
}

// Each test runs once per backend from all_backends, named by backend_label.
INSTANTIATE_TEST_SUITE_P(AllBackends, SchedulerRoleTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::scheduler
