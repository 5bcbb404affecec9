// The shutdown's wait for the client's tasks: one deadline, failures reported, force quit on timeout.
#include "client/shutdown_wait.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "logging/capture.hpp"
#include "runtime/runtime.hpp"

namespace tavrin::client {
namespace {

using namespace std::chrono_literals;

// What each spawned task does: ends at once, throws, or keeps running through the wait.
enum class Task { Finished, Failed, Running };

boost::asio::awaitable<void> finish() { co_return; }
// Throws before co_return, so the task ends failed and the wait logs "boom" as its message.
boost::asio::awaitable<void> fail() {
  throw std::runtime_error("boom");
  co_return;
}
// Ends only once `token` is cancelled, so such a task is still running when the wait's deadline
// passes.
boost::asio::awaitable<void> run_until(runtime::CancellationToken token) { co_await token.wait(); }

// `expected` holds line endings in log order, matched with ends_with because captured lines carry
// a prefix. `forced` says whether the wait must cancel force_quit.
struct Case {
  const char* name;
  std::vector<Task> tasks;
  std::chrono::nanoseconds timeout;
  std::vector<std::string> expected;  // message ends, in order
  bool forced;
};

class ShutdownWait : public ::testing::TestWithParam<Case> {};

TEST_P(ShutdownWait, LogsAndForcesAsExpected) {
  const Case& c = GetParam();
  runtime::Runtime runtime(2);
  runtime::CancellationToken release;  // lets running tasks end after the test
  TaskList list;
  // Only the tasks that end by themselves are collected here, so they can be joined before the
  // wait. Running tasks would make that join time out.
  std::vector<runtime::TaskHandle> ending;
  for (const Task task : c.tasks) {
    if (task == Task::Running) {
      list.add(runtime.spawn(run_until(release)));
      continue;
    }
    ending.push_back(runtime.spawn(task == Task::Finished ? finish() : fail()));
    list.add(ending.back());
  }
  // The finished and failed ones have ended before the wait starts.
  ASSERT_TRUE(runtime::TaskHandle::join_all(ending, 10s));

  // wait_for_tasks cancels this token when the timeout passes with a task still running.
  runtime::CancellationToken force_quit;
  std::vector<std::string> lines;
  {
    // The debug filter captures every line the wait logs. The capture closes before `release` is
    // cancelled, so the running tasks ending later cannot add lines.
    logging::LogCapture log(*logging::Filter::parse("tavrin::types=debug"));
    wait_for_tasks(list, force_quit, c.timeout);
    lines = log.lines();
  }
  release.cancel();

  ASSERT_EQ(lines.size(), c.expected.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].ends_with(c.expected[i])) << lines[i] << " does not end with " << c.expected[i];
  // A forced quit and a graceful end both leave the list empty, including tasks left unawaited.
  EXPECT_EQ(force_quit.is_cancelled(), c.forced);
  EXPECT_TRUE(list.take_all().empty());
}

// The fixed texts the wait logs, shared by the expected lines below.
const std::string kWaitingFor = "Waiting for ";
const std::string kAllExited = "All tasks have exited gracefully";
const std::string kForced = "Force quit due to timeout";

// A zero timeout still counts tasks that have already ended. A failure is logged and the next task
// is still awaited. A running task forces a quit, and the failed task after it is never reported.
// The largest nanosecond timeout must not overflow the deadline.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShutdownWait,
    ::testing::Values(
        Case{"NoTasksWithZeroTimeout", {}, 0ns, {kWaitingFor + "0 tasks to exit gracefully", kAllExited}, false},
        Case{"FinishedTasksCountAfterTheDeadline",
             {Task::Finished, Task::Finished},
             0ns,
             {kWaitingFor + "2 tasks to exit gracefully", kAllExited},
             false},
        Case{"FailedTaskIsReportedAndTheNextAwaited",
             {Task::Failed, Task::Finished},
             1s,
             {kWaitingFor + "2 tasks to exit gracefully", "Task failed: boom", kAllExited},
             false},
        Case{"RunningTaskForcesQuitAndLaterOnesAreLeft",
             {Task::Finished, Task::Running, Task::Failed},
             30ms,
             {kWaitingFor + "3 tasks to exit gracefully", kForced},
             true},
        Case{"RunningTaskWithZeroTimeout", {Task::Running}, 0ns, {kWaitingFor + "1 tasks to exit gracefully", kForced},
             true},
        Case{"LargestTimeoutDoesNotOverflow",
             {Task::Finished},
             std::chrono::nanoseconds::max(),
             {kWaitingFor + "1 tasks to exit gracefully", kAllExited},
             false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::client
