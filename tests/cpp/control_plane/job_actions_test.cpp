// The dashboard's job actions on every backend, called as the router calls
// them: the answers, the rows they leave, and the races with the dispatcher's
// promotion and a concurrency release that take the same row.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/ranges.h>

#include "admin/admin_fixture.hpp"
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/models.hpp"
#include "logging/capture.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "support/log_lines.hpp"

namespace tavrin::control_plane {
namespace {

using namespace std::chrono_literals;
namespace qb = query_builder;

// Adds a ControlPlane with no templates, since the actions only answer redirects and status codes,
// plus an empty header set passed to the handlers.
class JobActionsTest : public admin::AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    plane_ = std::make_shared<ControlPlane>(
        ctx_, TemplateSource{[] { return std::vector<std::string>{}; }, [](std::string_view) { return std::nullopt; }});
  }
  // Returns the id of the blocked_executions row, not the job id, because the handlers take row
  // ids. The key defaults to "Job/1", the key the release helpers below act on.
  std::int64_t block(std::int64_t job_id, const std::string& key = "Job/1") {
    const auto now = db::now_utc();
    return qb::blocked_executions::insert(*conn(), tables_, job_id, "default", 0, key, now + 1min, now);
  }
  // Schedules the job one hour ahead, so a promotion only takes it when its cutoff lies beyond
  // that hour.
  std::int64_t schedule(std::int64_t job_id) {
    const auto now = db::now_utc();
    return qb::scheduled_executions::insert(*conn(), tables_, job_id, "default", 0, now + 1h, now);
  }
  // Gives nullopt once the job row has been deleted.
  std::optional<entities::tavrin_jobs::Model> job(std::int64_t id) {
    return qb::jobs::find_by_id(*conn(), tables_, id);
  }

  std::shared_ptr<ControlPlane> plane_;
  http::Headers headers_;
};

// The first unblock redirects with 303 and moves the row to ready. The second finds no row,
// answers 404 and logs "already gone" at info level.
TEST_P(JobActionsTest, UnblockMakesTheJobReadyAndASecondUnblockFindsItGone) {
  const auto job_id = add_jobs(1)[0];
  const auto row = block(job_id);
  logging::LogCapture capture(*logging::Filter::parse("info"));
  EXPECT_EQ(unblock_job(*plane_, headers_, row).status, 303u);
  EXPECT_EQ(count(tables_.ready_executions), 1);
  EXPECT_EQ(count(tables_.blocked_executions), 0);
  EXPECT_EQ(unblock_job(*plane_, headers_, row).status, 404u);
  EXPECT_TRUE(test_support::logged(
      capture, fmt::format("Blocked job {0} already gone: Custom Error: Blocked execution with ID {0} not found", row)))
      << fmt::format("{}", fmt::join(capture.lines(), "\n"));
}

// The unblock runs while a concurrency release on "Job/1" holds the row. The release wins, the
// unblock answers 404, and there is exactly one ready row rather than two.
TEST_P(JobActionsTest, UnblockRacingAConcurrencyReleaseAnswersGoneAndLeavesOneReadyRow) {
  const auto job_id = add_jobs(1)[0];
  const auto row = block(job_id);
  auto release = start_release("Job/1");
  EXPECT_EQ(admin::while_held(*release, [&] { return unblock_job(*plane_, headers_, row).status; }), 404u);
  EXPECT_EQ(count(tables_.ready_executions), 1);
  EXPECT_EQ(count(tables_.blocked_executions), 0);
}

// When the release wins, the cancel answers 404 and must not delete the job that has just become
// ready.
TEST_P(JobActionsTest, CancelRacingAConcurrencyReleaseAnswersGoneAndKeepsTheReleasedJob) {
  const auto job_id = add_jobs(1)[0];
  const auto row = block(job_id);
  auto release = start_release("Job/1");
  EXPECT_EQ(admin::while_held(*release, [&] { return cancel_blocked_job(*plane_, headers_, row).status; }), 404u);
  EXPECT_TRUE(job(job_id).has_value());
  EXPECT_EQ(count(tables_.ready_executions), 1);
}

// The promotion's cutoff, two hours ahead, covers the row scheduled one hour ahead. The cancel
// loses, answers 404, and the job stays unfinished with a ready row.
TEST_P(JobActionsTest, ScheduledCancelRacingThePromotionAnswersGoneAndTheJobRuns) {
  const auto job_id = add_jobs(1)[0];
  const auto row = schedule(job_id);
  auto promotion = start_promotion(db::now_utc() + 2h);
  EXPECT_EQ(admin::while_held(*promotion, [&] { return cancel_scheduled_job(*plane_, row).status; }), 404u);
  EXPECT_FALSE(job(job_id)->finished_at.has_value());
  EXPECT_EQ(count(tables_.ready_executions), 1);
}

// A successful cancel sets finished_at, removes the scheduled row and redirects to
// /scheduled-jobs, so a later promotion has nothing left to take.
TEST_P(JobActionsTest, ACancelledScheduledJobIsNotPromoted) {
  const auto job_id = add_jobs(1)[0];
  const auto row = schedule(job_id);
  logging::LogCapture capture(*logging::Filter::parse("info"));
  const auto response = cancel_scheduled_job(*plane_, row);
  EXPECT_EQ(response.status, 303u);
  EXPECT_EQ(response.headers.get("location"), "/scheduled-jobs");
  EXPECT_TRUE(test_support::logged(capture, fmt::format("Cancelled scheduled job ID: {}", row)));
  EXPECT_TRUE(job(job_id)->finished_at.has_value());
  EXPECT_EQ(count(tables_.scheduled_executions), 0);
}

// past_bind_limit gives more jobs than a single statement can bind, so the unblock must work in
// batches and still report and move all n rows.
TEST_P(JobActionsTest, BulkUnblockTakesMoreRowsThanOneStatementMayBind) {
  const auto n = past_bind_limit();
  add_jobs(n);
  block_every_job();
  logging::LogCapture capture(*logging::Filter::parse("info"));
  EXPECT_EQ(unblock_all_jobs(*plane_, models::Pagination{}, headers_).status, 303u);
  EXPECT_TRUE(test_support::logged(capture, fmt::format("Unblocked all {} blocked jobs", n)));
  EXPECT_EQ(count(tables_.ready_executions), static_cast<std::int64_t>(n));
  EXPECT_EQ(count(tables_.blocked_executions), 0);
}

// Without its tables, every action answers 500 and logs a "Failed to ..." line that names the job
// id, or "all jobs" for the bulk unblock.
TEST_P(JobActionsTest, ChangesThatFailAnswer500AndThoseWithoutConnectionLogIt) {
  const auto broken = std::make_shared<ControlPlane>(
      context_without_tables(),
      TemplateSource{[] { return std::vector<std::string>{}; }, [](std::string_view) { return std::nullopt; }});
  logging::LogCapture capture(*logging::Filter::parse("info"));
  EXPECT_EQ(unblock_job(*broken, headers_, 1).status, 500u);
  EXPECT_EQ(unblock_all_jobs(*broken, models::Pagination{}, headers_).status, 500u);
  EXPECT_EQ(retry_failed_job(*broken, headers_, 1).status, 500u);
  EXPECT_EQ(cancel_scheduled_job(*broken, 1).status, 500u);
  EXPECT_TRUE(test_support::logged(capture, "Failed to unblock job 1: "));
  EXPECT_TRUE(test_support::logged(capture, "Failed to unblock all jobs: "));
  EXPECT_TRUE(test_support::logged(capture, "Failed to retry job 1: "));
  EXPECT_TRUE(test_support::logged(capture, "Failed to cancel scheduled job 1: "));
}

INSTANTIATE_TEST_SUITE_P(AllBackends, JobActionsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::control_plane
