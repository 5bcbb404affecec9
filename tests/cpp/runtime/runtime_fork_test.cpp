// A forked child drops the parent's runtime and builds its own; the parent runs on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/block_on.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tavrin::runtime {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::eventually;
using testing::sleep_for;

// Only the token's win (index 0) ends the loop; a wake-up on `idle` counts as a tick, like the 1
// ms timer.
boost::asio::awaitable<void> tick_until(CancellationToken token, Notify idle, std::atomic<int>& ticks) {
  for (;;) {
    const auto winner = co_await (token.wait() || idle.wait() || sleep_for(1ms));
    if (winner.index() == 0) co_return;
    ++ticks;
  }
}

// Runs in the forked child, which can report only through its exit status: 0 means success, and 2
// to 5 name the check that failed.
int child_after_fork(std::optional<Runtime>& inherited, CancellationToken inherited_token, Notify inherited_idle) {
  // The runtime, token and notify come from the parent's memory, so each is abandoned, and the
  // runtime only then reset, before fresh ones are built.
  inherited->abandon_after_fork();
  inherited.reset();
  inherited_token.abandon_after_fork();
  inherited_idle.abandon_after_fork();

  Runtime fresh(2);
  CancellationToken token;
  Notify idle;
  std::atomic<int> ticks{0};
  auto loop = fresh.spawn(tick_until(token, idle, ticks));
  if (!eventually([&] { return ticks.load() > 3; })) return 2;
  token.cancel();
  if (!loop.join_for(2s)) return 3;
  // A 1 ms timer followed by a value shows that the child's fresh runtime also serves block_on.
  const int answer = block_on(fresh, []() -> boost::asio::awaitable<int> {
    co_await sleep_for(1ms);
    co_return 42;
  }());
  if (answer != 42) return 4;
  return fresh.stop(2s) ? 0 : 5;
}

TEST(RuntimeFork, ChildAbandonsTheInheritedRuntimeAndRunsAFreshOne) {
#ifdef __SANITIZE_ADDRESS__
  // This ASan allocator is not fork-safe: the child of a fork taken while the
  // ticking threads allocate can inherit one of its locks held.
  GTEST_SKIP() << "fork while threads allocate under ASan";
#endif
  // Held in an optional so the child can destroy it in place with reset().
  std::optional<Runtime> runtime(std::in_place, 4);
  CancellationToken token;
  Notify idle;
  std::atomic<int> ticks{0};
  auto loop = runtime->spawn(tick_until(token, idle, ticks));
  // The fork is taken while the runtime's threads are ticking.
  ASSERT_TRUE(eventually([&] { return ticks.load() > 3; }));

  const pid_t pid = ::fork();
  // A pid of 0 marks the child; alarm(20) ends a hung child by signal so waitpid returns, and
  // _exit leaves without running the test framework's exit handlers.
  if (pid == 0) {
    ::alarm(20);
    ::_exit(child_after_fork(runtime, token, idle));
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal, such as the alarm, fails here with the signal's number.
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The parent's ticks must keep rising, so abandoning in the child left the parent's threads
  // running.
  const int before = ticks.load();
  EXPECT_TRUE(eventually([&] { return ticks.load() > before + 3; })) << "the parent's loop stopped";
  token.cancel();
  EXPECT_TRUE(loop.join_for(2s));
  EXPECT_TRUE(runtime->stop(2s));
}

}  // namespace
}  // namespace tavrin::runtime
