// Pausing and resuming queues, and the messages of the operator's calls.
#include <gtest/gtest.h>

#include "admin/admin_fixture.hpp"
#include "admin/pauses.hpp"
#include "query_builder/jobs.hpp"

namespace tavrin::admin {
namespace {

// The fixture adds nothing; the tests use the AdminTest context, pool and counters directly.
class AdminPausesTest : public AdminTest {};

TEST_P(AdminPausesTest, PauseAndResumeSayWhetherTheyChangedTheTable) {
  EXPECT_FALSE(queue_paused(*ctx_, "mail"));
  EXPECT_TRUE(pause_queue(*ctx_, "mail"));
  // Pausing a queue that is already paused reports false and adds no second row.
  EXPECT_FALSE(pause_queue(*ctx_, "mail"));
  EXPECT_EQ(count(tables_.pauses), 1);
  EXPECT_TRUE(queue_paused(*ctx_, "mail"));
  // A prefix of a paused name does not count; names match exactly.
  EXPECT_FALSE(queue_paused(*ctx_, "mai"));
  EXPECT_TRUE(resume_queue(*ctx_, "mail"));
  EXPECT_FALSE(resume_queue(*ctx_, "mail"));
  EXPECT_FALSE(queue_paused(*ctx_, "mail"));
  // The empty string is accepted as a queue name like any other.
  EXPECT_TRUE(pause_queue(*ctx_, ""));
}

TEST_P(AdminPausesTest, PausedQueuesComeBackSortedByteWise) {
  EXPECT_TRUE(paused_queues(*ctx_).empty());
  // The names go in out of order. The expected list is byte order: uppercase before lowercase, and
  // the name written with escaped high bytes comes last.
  for (const char* name : {"zeta", "Alpha", "beta", "\xc3\xa9t\xc3\xa9"}) pause_queue(*ctx_, name);
  EXPECT_EQ(paused_queues(*ctx_), (std::vector<std::string>{"Alpha", "beta", "zeta", "\xc3\xa9t\xc3\xa9"}));
}

TEST_P(AdminPausesTest, PauseAllPausesEveryQueueWithJobsOnceAndResumeAllRemovesEveryPause) {
  // With no jobs there are no queues to pause.
  EXPECT_EQ(pause_all(*ctx_), 0u);
  add_jobs(2, "Job", "default");
  add_jobs(1, "Job", "mail");
  const auto finished = add_jobs(1, "Job", "reports");
  // The reports job is finished, yet its queue is still paused below.
  query_builder::jobs::mark_finished(*conn(), tables_, finished[0], db::now_utc());
  pause_queue(*ctx_, "mail");
  pause_queue(*ctx_, "empty");
  // Only default and reports are newly paused, so the count is 2. Mail was already paused, and
  // empty has no jobs.
  EXPECT_EQ(pause_all(*ctx_), 2u);
  EXPECT_EQ(paused_queues(*ctx_), (std::vector<std::string>{"default", "empty", "mail", "reports"}));
  EXPECT_EQ(pause_all(*ctx_), 0u);
  // resume_all removes all four pauses, including empty, which was paused by hand.
  EXPECT_EQ(resume_all(*ctx_), 4u);
  EXPECT_EQ(resume_all(*ctx_), 0u);
}

TEST_P(AdminPausesTest, FailuresCarryTheCallsOwnMessage) {
  const auto missing = context_without_tables();
  const struct {
    std::function<void()> call;
    const char* prefix;
  } cases[] = {
      {[&] { pause_queue(*missing, "q"); }, "Failed to pause queue: "},
      {[&] { resume_queue(*missing, "q"); }, "Failed to resume queue: "},
      {[&] { queue_paused(*missing, "q"); }, "Failed to check pause state: "},
      {[&] { paused_queues(*missing); }, "Failed to list paused queues: "},
      {[&] { pause_all(*missing); }, "Failed to enumerate queues: "},
      {[&] { resume_all(*missing); }, "Failed to resume all queues: "},
  };
  // Each message must begin with the prefix of its call and carry more text after it.
  for (const auto& c : cases) {
    const auto message = failure_of(c.call);
    EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), std::string_view(c.prefix).size()) << message;
  }
}

TEST_P(AdminPausesTest, NoConnectionIsReportedAsSuch) {
  // With the pool closed, every call fails with the connection message instead of its own prefix.
  pool_->close(std::chrono::milliseconds(100));
  const std::function<void()> calls[] = {
      [&] { pause_queue(*ctx_, "q"); }, [&] { resume_queue(*ctx_, "q"); }, [&] { queue_paused(*ctx_, "q"); },
      [&] { paused_queues(*ctx_); },    [&] { pause_all(*ctx_); },          [&] { resume_all(*ctx_); },
  };
  for (const auto& call : calls)
    EXPECT_EQ(failure_of(call).rfind("Database connection failed: ", 0), 0u) << failure_of(call);
  // A new pool for the same backend replaces the closed one.
  pool_ = test_support::test_pool(backend());
}

INSTANTIATE_TEST_SUITE_P(AllBackends, AdminPausesTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::admin
