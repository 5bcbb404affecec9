// The timer loop of one task, on an injected clock and time zone.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "config/scoped_env.hpp"
#include "core/enqueue_fixture.hpp"
#include "db/quote.hpp"
#include "logging/capture.hpp"
#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "runtime/runtime_test_support.hpp"
#include "runtime/stepped_clock.hpp"
#include "scheduler/task_loop.hpp"
#include "support/test_context.hpp"

namespace tavrin::scheduler {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds a UTC timestamp from civil fields through sys_days, e.g. utc(2026, 10, 24, 0, 30) is
// 00:30:00 on 24 October 2026; seconds default to 0.
db::Timestamp utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Wall time that moves only when the loop sleeps; after `sleeps_allowed`
// sleeps the next one cancels the shutdown token instead.
class FakeTime final : public runtime::Clock {
 public:
  FakeTime(db::Timestamp start, runtime::CancellationToken shutdown, int sleeps_allowed)
      : now_(start), shutdown_(std::move(shutdown)), sleeps_allowed_(sleeps_allowed) {}

  // Returns without waiting and still advances the time, even on the sleep that cancels. With
  // sleeps_allowed 4 the sleeps see 4, 3, 2 and 1 and pass, and the fifth sees 0 and cancels; the
  // wait is truncated to microseconds.
  boost::asio::awaitable<void> sleep_for(duration wait) override {
    std::lock_guard lock(mutex_);
    if (sleeps_allowed_-- <= 0) shutdown_.cancel();
    now_ += duration_cast<microseconds>(wait);
    co_return;
  }
  // Serves as the loop's wall time; the mutex guards now_ because the runtime's threads may call
  // this and sleep_for concurrently.
  db::Timestamp wall_now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }

 private:
  mutable std::mutex mutex_;
  db::Timestamp now_;
  runtime::CancellationToken shutdown_;
  int sleeps_allowed_;
};

// The process's zone for one test.
class ScopedZone {
 public:
  // TZ is set through ScopedEnv and tzset reloads the zone for the C library's local-time calls;
  // the destructor restores the variable before calling tzset again, and the optional is what lets
  // that reset happen before the reload.
  explicit ScopedZone(const char* zone) : env_(std::in_place, "TZ", std::string(zone)) { ::tzset(); }
  ~ScopedZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<config::testing::ScopedEnv> env_;
};

class TaskLoopTest : public core::test::EnqueueTest {
 protected:
  // Key nightly is the name in the loop's log lines; the config carries the fixture's pool and
  // shutdown token unless a test replaces them.
  TaskLoopConfig config(const std::string& schedule, std::shared_ptr<runtime::Clock> clock, WallClock wall) {
    context::ScheduledEntry entry;
    entry.class_name = "Nightly";
    entry.schedule = schedule;
    entry.key = "nightly";
    return {ctx_, pool_, entry, shutdown_, std::move(clock), std::move(wall)};
  }

  std::vector<db::Timestamp> run_times() {
    auto c = conn();
    std::vector<db::Timestamp> out;
    const auto q = [&](std::string_view name) { return db::quote_ident(backend(), name); };
    for (const auto& row : c->query(fmt::format("SELECT {} FROM {} ORDER BY {}", q("run_at"),
                                                q(tables_.recurring_executions), q("run_at")))) {
      out.push_back(row.get_timestamp("run_at"));
    }
    return out;
  }

  // Runs the loop from `start` until it has slept `sleeps` times.
  void run_loop(const std::string& schedule, db::Timestamp start, int sleeps) {
    auto time = std::make_shared<FakeTime>(start, shutdown_, sleeps);
    // The wall clock reads the same FakeTime, so wall time moves exactly by the loop's sleeps.
    TaskLoop loop(config(schedule, time, [time] { return time->wall_now(); }));
    runtime::Runtime rt(2);
    // Returns once the loop ends, which the FakeTime forces by cancelling the token after the
    // allowed sleeps.
    runtime::block_on(rt, loop.run());
  }

  runtime::CancellationToken shutdown_;
};

// Each allowed sleep ends in one run and the next sleep cancels, so the number of expected times
// is the number of sleeps. Daily at 02:30 Berlin is 00:30 UTC in summer time and 01:30 UTC in
// winter time; on 29 March the loop, started at 01:59:57 local, runs at 01:00 UTC, 03:00 local,
// when the gap closes. The seconds schedule keeps its 2 s step in UTC through 01:00 UTC, when
// local time goes back.
TEST_P(TaskLoopTest, RunsAreThePlannedLocalTimesAcrossDaylightSavingChanges) {
  // Berlin: on 25 October 2026 the clock goes back from 03:00 to 02:00 at 01:00 UTC; on 29
  // March 2026 it jumps from 02:00 to 03:00 at 01:00 UTC. Each loop starts a few seconds
  // before the change.
  ScopedZone berlin("Europe/Berlin");
  struct Case {
    const char* name;
    const char* schedule;
    db::Timestamp start;
    std::vector<db::Timestamp> expected;
  } cases[] = {
      // 02:30 happens twice on 25 October; a daily task runs once that night, at the first.
      {"autumn, daily", "30 2 * * *", utc(2026, 10, 24, 0, 0),
       {utc(2026, 10, 24, 0, 30), utc(2026, 10, 25, 0, 30), utc(2026, 10, 26, 1, 30), utc(2026, 10, 27, 1, 30)}},
      // The repeated hour goes on every 2 s, not an hour later.
      {"autumn, every 2 s", "*/2 * * * * *", utc(2026, 10, 25, 0, 59, 55),
       {utc(2026, 10, 25, 0, 59, 56), utc(2026, 10, 25, 0, 59, 58), utc(2026, 10, 25, 1, 0, 0),
        utc(2026, 10, 25, 1, 0, 2)}},
      // 02:30 does not exist on 29 March: it runs when the gap ends.
      {"spring, daily", "30 2 * * *", utc(2026, 3, 29, 0, 59, 57),
       {utc(2026, 3, 29, 1, 0), utc(2026, 3, 30, 0, 30), utc(2026, 3, 31, 0, 30)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh token per case, since the previous case cancelled its own; clearing jobs must leave
    // the execution tables empty too, as each case counts only its own runs.
    shutdown_ = runtime::CancellationToken();
    conn()->execute("DELETE FROM " + db::quote_ident(backend(), tables_.jobs));
    run_loop(c.schedule, c.start, static_cast<int>(c.expected.size()));
    EXPECT_EQ(run_times(), c.expected);
    EXPECT_EQ(count(tables_.ready_executions), static_cast<std::int64_t>(c.expected.size()));
  }
}

// Three loops, each with its own FakeTime and token, start at 12:00:30 and are allowed 5 sleeps,
// so each tries to enqueue 12:01 through 12:05. The table must hold each of those times once and
// five jobs in total, not fifteen.
TEST_P(TaskLoopTest, ThreeSchedulersOnTheirOwnConnectionsEnqueueEachRunTimeOnce) {
  ScopedZone utc_zone("UTC");
  constexpr int kRuns = 5;
  runtime::Runtime rt(4);
  std::vector<runtime::TaskHandle> loops;
  std::vector<runtime::CancellationToken> tokens(3);
  for (auto& token : tokens) {
    auto time = std::make_shared<FakeTime>(utc(2026, 1, 1, 12, 0, 30), token, kRuns);
    // PostgreSQL and MySQL: a pool each, as separate processes have; SQLite: this test's file.
    auto pool = backend() == db::Backend::Sqlite ? pool_ : test_support::test_pool(backend());
    // config() fills in the fixture's pool and token, so both are replaced per loop.
    TaskLoopConfig c = config("* * * * *", time, [time] { return time->wall_now(); });
    c.pool = pool;
    c.shutdown = token;
    loops.push_back(rt.spawn(run_task_loop(std::move(c))));
  }
  ASSERT_TRUE(runtime::TaskHandle::join_all(loops, 60s));
  std::vector<db::Timestamp> expected;
  for (int i = 1; i <= kRuns; ++i) expected.push_back(utc(2026, 1, 1, 12, i));
  EXPECT_EQ(run_times(), expected);
  EXPECT_EQ(count(tables_.jobs), kRuns);
  EXPECT_EQ(count(tables_.ready_executions), kRuns);
}

// plan_once remembers the last time it planned, so the steps depend on their order. From 12:00:30
// it plans 12:01 after 30 s; woken 3 ms before 12:01, it does not plan 12:01 again but 12:02, 60 s
// plus 3 ms away; at 12:03:30, past 12:02 and 12:03, it skips both and plans 12:04, 30 s away.
TEST_P(TaskLoopTest, PlansEachTimeOnceAndSkipsTimesThatPassedMeanwhile) {
  auto clock = std::make_shared<FakeTime>(utc(2026, 1, 1, 12, 0, 30), shutdown_, 0);
  ScopedZone utc_zone("UTC");
  TaskLoop loop(config("* * * * *", clock, [] { return db::now_utc(); }));
  struct Step {
    const char* name;
    db::Timestamp now;
    db::Timestamp run_at;
    microseconds wait;
  } steps[] = {
      {"first minute", utc(2026, 1, 1, 12, 0, 30), utc(2026, 1, 1, 12, 1), 30s},
      {"woken early", utc(2026, 1, 1, 12, 1) - 3ms, utc(2026, 1, 1, 12, 2), 60s + 3ms},
      {"late by 90 s", utc(2026, 1, 1, 12, 3, 30), utc(2026, 1, 1, 12, 4), 30s},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto plan = loop.plan_once(s.now);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->run_at, s.run_at);
    EXPECT_EQ(plan->wait, s.wait);
  }
}

// A yearly schedule read at exactly midnight on 1 January plans the next year, not the current
// instant: 365 days of 24 hours is the 8760.0 hours in the single warning.
TEST_P(TaskLoopTest, AYearlyScheduleWarnsOfItsLongWaitAndAnEndedOneStops) {
  ScopedZone utc_zone("UTC");
  auto clock = std::make_shared<FakeTime>(utc(2026, 1, 1, 0, 0, 0), shutdown_, 0);
  {
    logging::LogCapture capture(*logging::Filter::parse("warn"));
    TaskLoop loop(config("@yearly", clock, [] { return db::now_utc(); }));
    const auto plan = loop.plan_once(utc(2026, 1, 1, 0, 0, 0));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->run_at, utc(2027, 1, 1, 0, 0));
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("Large time jump detected for task nightly: next execution in 8760.0 hours"),
              std::string::npos);
  }
  // 30 February never comes: the loop ends without enqueueing.
  logging::LogCapture capture(*logging::Filter::parse("info"));
  // Five sleeps are allowed but none is taken: with no 30 February the loop logs and ends before
  // enqueueing.
  run_loop("0 0 30 2 *", utc(2026, 1, 1, 0, 0), 5);
  EXPECT_EQ(count(tables_.jobs), 0);
  const auto lines = capture.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("No next occurrence found for task nightly"), std::string::npos);
  EXPECT_NE(lines.back().find("Scheduler task for nightly completed"), std::string::npos);
}

// A token cancelled before the loop starts ends it before any plan; one cancelled while the loop
// waits out the year ends the sleep. Both leave no job, and the last log line tells the two apart.
TEST_P(TaskLoopTest, ShutdownEndsTheLoopWithoutARun) {
  struct Case {
    const char* name;
    bool cancel_first;
    const char* last_line;
  } cases[] = {
      {"before the first plan", true, "Scheduler task for nightly completed"},
      {"during the sleep", false, "Scheduler task for nightly cancelled during sleep"},
  };
  ScopedZone utc_zone("UTC");
  // A yearly schedule read at a new year: the next run is a year away.
  const db::Timestamp start = utc(2026, 1, 1, 0, 0);
  // With the wall time pinned at start, the loop asks the clock to sleep this full year, which
  // sleeping_until checks.
  const auto until_next_run = utc(2027, 1, 1, 0, 0) - start;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shutdown_ = runtime::CancellationToken();
    logging::LogCapture capture(*logging::Filter::parse("info"));
    if (c.cancel_first) shutdown_.cancel();
    // A clock never advanced: only the token can end the sleep.
    auto clock = std::make_shared<runtime::testing::SteppedClock>();
    TaskLoop loop(config("@yearly", clock, [start] { return start; }));
    runtime::Runtime rt(2);
    const runtime::TaskHandle task = rt.spawn(loop.run());
    if (!c.cancel_first) {
      EXPECT_TRUE(runtime::testing::eventually([&] { return clock->sleeping_until(until_next_run); }, 10s))
          << "the loop sleeps until its next run";
      shutdown_.cancel();
    }
    ASSERT_TRUE(task.join_for(10s));
    EXPECT_EQ(count(tables_.jobs), 0);
    const auto lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.last_line), std::string::npos) << lines.back();
  }
}

TEST_P(TaskLoopTest, AnUnparsableScheduleEndsItsLoopAtOnce) {
  logging::LogCapture capture(*logging::Filter::parse("info"));
  runtime::Runtime rt(2);
  // An unparsable schedule logs one line and ends without sleeping, so a real steady clock is
  // enough here.
  runtime::block_on(rt, run_task_loop(config("every blue moon", std::make_shared<runtime::SteadyClock>(),
                                             db::now_utc)));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Failed to parse cron expression for task nightly"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(AllBackends, TaskLoopTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::scheduler
