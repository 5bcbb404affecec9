// The recurring task pages and the run-now action on every backend.
#include <gtest/gtest.h>

#include "control_plane/control_plane.hpp"
#include "db/quote.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/recurring_executions.hpp"
#include "query_builder/recurring_tasks.hpp"
#include "support/dashboard_requests.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"

namespace tavrin::control_plane {
namespace {

namespace qb = query_builder;
using namespace std::chrono_literals;
using test_support::send;

class RecurringPagesTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    ctx_ = test_support::test_context(pool_, tables_);
    // Both templates dump their context as JSON, so the tests see the handlers' rows unchanged.
    router_ = ControlPlane::build_router(std::make_shared<ControlPlane>(
        ctx_, test_support::source_of({{"recurring-jobs.html", "{{ recurring_tasks|tojson|safe }}"},
                                       {"recurring-jobs-schedule.html", "{{ times|tojson|safe }}"}})));
  }

  // The task's row id.
  std::int64_t add_task(const std::string& key, const std::string& schedule, std::optional<std::string> queue,
                        std::int32_t priority) {
    auto c = conn();
    // The fields are key, schedule, class "Nightly", arguments "[1]", queue and priority.
    qb::recurring_tasks::upsert_static(*c, tables_, {key, schedule, "Nightly", "[1]", std::move(queue), priority},
                                       db::now_utc());
    // Reads the row id back by key.
    const auto row = c->query_one("SELECT id FROM " + table(tables_.recurring_tasks) + " WHERE " +
                                  db::quote_ident(backend(), "key") + " = '" + key + "'");
    return row->get_i64("id");
  }

  std::string table(const std::string& name) const { return db::quote_ident(backend(), name); }

  nlohmann::json page(const std::string& target) {
    const http::Response response = send(*router_, "GET", target);
    EXPECT_EQ(response.status, 200u) << response.body;
    return nlohmann::json::parse(response.body);
  }

  std::shared_ptr<context::AppContext> ctx_;
  std::shared_ptr<const http::Router> router_;
};

TEST_P(RecurringPagesTest, TasksAreListedByKeyWithDefaultsForMissingCells) {
  // With no tasks, the list is an empty JSON array.
  EXPECT_EQ(page("/recurring-jobs"), nlohmann::json::array());
  const std::int64_t b = add_task("b", "every hour", "night", 4);
  const std::int64_t a = add_task("a", "* * * * *", std::nullopt, 0);
  {
    auto c = conn();
    // Writes a NULL priority and a description directly, to bypass what upsert_static would store.
    c->execute("UPDATE " + table(tables_.recurring_tasks) + " SET priority = NULL, description = 'about <a>' WHERE id = " +
               std::to_string(a));
  }
  // Tasks sort by key, so a leads although b was added first. A missing queue reads "default" and
  // a NULL priority reads 0. The description is passed raw, with escaping left to the template.
  // The list carries no run times.
  EXPECT_EQ(page("/recurring-jobs"), nlohmann::json::parse(R"([
    {"id": )" + std::to_string(a) + R"(, "key": "a", "class_name": "Nightly", "schedule": "* * * * *",
     "queue_name": "default", "priority": 0, "description": "about <a>", "last_run_at": null, "next_run_at": null},
    {"id": )" + std::to_string(b) + R"(, "key": "b", "class_name": "Nightly", "schedule": "every hour",
     "queue_name": "night", "priority": 4, "description": null, "last_run_at": null, "next_run_at": null}])"));
}

TEST_P(RecurringPagesTest, TheFragmentHoldsTheLatestRunAndTheNextOne) {
  const std::int64_t ran = add_task("ran", "0 0 1 1 *", std::nullopt, 0);
  // "nonsense" cannot be parsed as a schedule, so it has no next run.
  const std::int64_t never = add_task("never", "nonsense", std::nullopt, 0);
  {
    auto c = conn();
    const std::int64_t job = add_job(*c, "Nightly");
    const std::int64_t other = add_job(*c, "Nightly");
    const db::Timestamp base = db::Timestamp(std::chrono::sys_days{std::chrono::year{2026} / 2 / 3}.time_since_epoch());
    // The later scheduled time (+5h) is claimed first. Last run must follow the scheduled time,
    // not the order of claims.
    qb::recurring_executions::claim_run(*c, tables_, job, "ran", base + 5h, db::now_utc());
    qb::recurring_executions::claim_run(*c, tables_, other, "ran", base + 1h, db::now_utc());
  }
  const nlohmann::json times = page("/recurring-jobs/schedule");
  ASSERT_EQ(times.size(), 2u);
  // Ordered by key, so "never" precedes "ran".
  EXPECT_EQ(times[0].at("id"), never);
  EXPECT_EQ(times[0].at("last_run_at"), nullptr);
  EXPECT_EQ(times[0].at("next_run_at"), nullptr);
  EXPECT_EQ(times[1].at("id"), ran);
  EXPECT_EQ(times[1].at("last_run_at"), "2026-02-03 05:00:00");
  EXPECT_TRUE(times[1].at("next_run_at").is_string());
}

TEST_P(RecurringPagesTest, RunNowEnqueuesOnceAndAnswersMissingAndFailingRuns) {
  const std::int64_t id = add_task("nightly", "every hour", "night", 3);
  // One run must enqueue exactly one job carrying the task's queue and priority.
  const http::Response run = send(*router_, "POST", "/recurring-jobs/" + std::to_string(id) + "/run");
  EXPECT_EQ(run.status, 303u);
  EXPECT_EQ(run.headers.get("location"), "/recurring-jobs");
  {
    auto c = conn();
    const auto jobs = c->query("SELECT queue_name, priority, class_name FROM " + table(tables_.jobs));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].get_string("queue_name"), "night");
    EXPECT_EQ(jobs[0].get_i32("priority"), 3);
  }
  // The run shows up at once as the task's last run in the fragment.
  EXPECT_TRUE(page("/recurring-jobs/schedule")[0].at("last_run_at").is_string());

  // An id with no task answers 404 with an empty body.
  const http::Response missing = send(*router_, "POST", "/recurring-jobs/" + std::to_string(id + 100) + "/run");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  // A non-numeric id, and one past the int64 maximum, are both refused with 400 before any lookup.
  for (const char* bad : {"/recurring-jobs/x/run", "/recurring-jobs/9223372036854775808/run"})
    EXPECT_EQ(send(*router_, "POST", bad).status, 400u) << bad;

  {
    auto c = conn();
    // With the executions table dropped, the run fails in the database and must answer 500 with an
    // empty body.
    c->execute("DROP TABLE " + table(tables_.recurring_executions));
  }
  const http::Response failed = send(*router_, "POST", "/recurring-jobs/" + std::to_string(id) + "/run");
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "");
}

INSTANTIATE_TEST_SUITE_P(Backends, RecurringPagesTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::control_plane
