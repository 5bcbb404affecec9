// What the control plane reads from the database, on every backend: the
// navigation counters, the cached filter options and the page rendering.
#include <gtest/gtest.h>

#include <chrono>

#include "control_plane/control_plane.hpp"
#include "logging/capture.hpp"
#include "db/quote.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/processes.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/log_lines.hpp"
#include "support/test_context.hpp"

namespace tavrin::control_plane {
namespace {

using namespace std::chrono_literals;
namespace qb = query_builder;

// Each test runs once per backend, and SetUp must call the base SetUp first because the pool_ and
// tables_ it hands to the context are created there.
class ControlPlaneDatabaseTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    ctx_ = test_support::test_context(pool_, tables_);
  }

  // Builds a new ControlPlane on every call. By default its template source lists no templates and
  // finds none. The clock lambda captures this and reads now_ on each call, so a test moves an
  // existing plane's time by changing now_ alone.
  std::shared_ptr<ControlPlane> plane(TemplateSource source = {[] { return std::vector<std::string>{}; },
                                                               [](std::string_view) { return std::nullopt; }}) {
    return std::make_shared<ControlPlane>(ctx_, std::move(source), [this] { return now_; });
  }

  std::shared_ptr<context::AppContext> ctx_;
  // Starts at the clock's epoch and only moves when a test adds to it, which keeps cache expiry
  // exact to the second.
  std::chrono::steady_clock::time_point now_{};
};

// With no rows, every counter is written as zero and queue_counts is an empty array rather than
// missing.
TEST_P(ControlPlaneDatabaseTest, EmptyTablesCountZeroAndListNoQueue) {
  nlohmann::json context = nlohmann::json::object();
  plane()->populate_nav_stats(context);
  for (const char* key : {"nav_scheduled_jobs", "nav_in_progress_jobs", "nav_failed_jobs", "nav_blocked_jobs",
                          "nav_active_workers", "failed_jobs_count", "in_progress_jobs_count", "blocked_jobs_count",
                          "scheduled_jobs_count"})
    EXPECT_EQ(context.at(key), 0) << key;
  EXPECT_EQ(context.at("queue_counts"), nlohmann::json::array());
}

// Six jobs are spread over the execution tables: one ready, one scheduled, one failed, one
// blocked, one claimed, and a second mail job with no execution row at all.
TEST_P(ControlPlaneDatabaseTest, CountsWholeTablesAndListsEveryKnownQueue) {
  auto c = conn();
  const auto now = db::now_utc();
  const auto mail = add_job(*c, "Mail", "mail");
  add_job(*c, "Mail", "mail");
  const auto report = add_job(*c, "Report", "reports");
  const auto idle = add_job(*c, "Report", "Idle");
  qb::ready_executions::insert(*c, tables_, mail, "mail", 0, now);
  qb::scheduled_executions::insert(*c, tables_, report, "reports", 0, now + 1h, now);
  qb::failed_executions::insert(*c, tables_, idle, "boom", now);
  qb::blocked_executions::insert(*c, tables_, add_job(*c, "Mail", "mail"), "mail", 0, "k", now + 1h, now);
  const qb::claimed_executions::ClaimEntry claim{add_job(*c, "Mail", "mail"), std::nullopt, now};
  qb::claimed_executions::insert_all_returning(*c, tables_, std::span(&claim, 1));
  // The worker's heartbeat is ten hours old, yet nav_active_workers below is still 2, so the count
  // covers the whole processes table with no freshness check.
  qb::processes::insert(*c, tables_, "Worker", 1, "h", std::nullopt, "old", now - 10h);
  qb::processes::insert(*c, tables_, "Dispatcher", 2, "h", std::nullopt, "new", now);
  qb::pauses::insert(*c, tables_, "reports", now);
  qb::pauses::insert(*c, tables_, "idle", now);      // another case than the known "Idle"
  qb::pauses::insert(*c, tables_, "unknown", now);   // no such queue: adds no entry
  ctx_->settings.experimental_queue_concurrency = {{"mail", 2}};

  // The stale string shows that populate_nav_stats replaces an existing queue_counts value rather
  // than keeping it.
  nlohmann::json context = {{"queue_counts", "stale"}};
  plane()->populate_nav_stats(context);
  EXPECT_EQ(context.at("nav_scheduled_jobs"), 1);
  EXPECT_EQ(context.at("nav_in_progress_jobs"), 1);
  EXPECT_EQ(context.at("nav_failed_jobs"), 1);
  EXPECT_EQ(context.at("nav_blocked_jobs"), 1);
  EXPECT_EQ(context.at("nav_active_workers"), 2);
  EXPECT_EQ(context.at("scheduled_jobs_count"), 1);
  // The queues come from the jobs' queue names, in byte order, so "Idle" sorts before "mail". The
  // mail count of 1 is only the ready row, not the blocked or claimed ones. The pause on "idle"
  // leaves "Idle" active, and the pause on "unknown" adds no entry. Mail's limit of 2 comes from
  // experimental_queue_concurrency.
  EXPECT_EQ(context.at("queue_counts"), nlohmann::json::parse(R"([
    {"name":"Idle","slug":"Idle","jobs_count":0,"status":"active","concurrency_limit":null},
    {"name":"mail","slug":"mail","jobs_count":1,"status":"active","concurrency_limit":2},
    {"name":"reports","slug":"reports","jobs_count":0,"status":"paused","concurrency_limit":null}])"));
}

// The two cached entries are the queue name list and the job class list, and both are filled from
// the jobs table on first use.
TEST_P(ControlPlaneDatabaseTest, FilterOptionsAreReadOncePerLifetime) {
  auto c = conn();
  add_job(*c, "Mail", "mail");
  const auto cp = plane();
  EXPECT_EQ(cp->get_queue_names(), std::vector<std::string>{"mail"});
  EXPECT_EQ(cp->get_job_classes(), std::vector<std::string>{"Mail"});
  EXPECT_EQ(cp->cached_filter_count(), 2u);

  add_job(*c, "Report", "reports");
  // At 599 s the cache still answers and the new "reports" job is not seen. At exactly 600 s
  // elapsed both lists are read again.
  now_ += 599s;
  EXPECT_EQ(cp->get_queue_names(), std::vector<std::string>{"mail"});
  now_ += 1s;
  EXPECT_EQ(cp->get_queue_names(), (std::vector<std::string>{"mail", "reports"}));
  EXPECT_EQ(cp->get_job_classes(), (std::vector<std::string>{"Mail", "Report"}));
}

// Pointing the jobs table at a name that does not exist makes the options query fail. The error
// carries the "filter options query failed" prefix, and the count of 0 afterwards shows nothing is
// cached, so the next call queries again.
TEST_P(ControlPlaneDatabaseTest, AFailedLoadIsReportedAndNotKept) {
  ctx_->table_config.jobs = prefix_ + "missing";
  const auto cp = plane();
  try {
    cp->get_queue_names();
    FAIL() << "no error";
  } catch (const db::DbError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Custom Error: filter options query failed: ", 0), 0u) << error.what();
  }
  EXPECT_EQ(cp->cached_filter_count(), 0u);
}

// The caller's "version" and "base_path" are overwritten by the plane's own values, while the
// caller's "mine" survives and is HTML-escaped on output. The navigation counters are added to the
// same context.
TEST_P(ControlPlaneDatabaseTest, APageGetsTheCommonKeysAndTheCounters) {
  ctx_->settings.force_override_queue = "dev-branch";
  const auto cp = plane({[] { return std::vector<std::string>{"page.html", "strict.html"}; },
                         [](std::string_view name) -> std::optional<std::string> {
                           if (name == "page.html")
                             return "{{ version }}|{{ base_path }}|{{ force_override_queue }}|"
                                    "{{ db_info.database_type }}|{{ db_info.status }}|{{ nav_failed_jobs }}|"
                                    "{{ queue_counts|length }}|<{{ mine }}>";
                           // Any name other than page.html gets a template that uses an undefined
                           // variable, so strict.html fails to render, which shows undefined names
                           // are errors.
                           return "{{ missing }}";
                         }});
  nlohmann::json context = {{"version", "mine"}, {"base_path", "/mine"}, {"mine", "a<b"}};
  const PageResult page = cp->render_template("page.html", context);
  ASSERT_EQ(page.status, 200u) << page.body;
  // The database_type label expected for each backend.
  const std::string type = backend() == db::Backend::Postgres ? "PostgreSQL"
                           : backend() == db::Backend::MySql  ? "MySQL"
                                                              : "SQLite";
  EXPECT_EQ(page.body, "0.3.14||dev-branch|" + type + "|Connected|0|0|<a&lt;b>");
  // render_template leaves db_info in the caller's context, so the test can read connection_type
  // after rendering.
  EXPECT_EQ(context.at("db_info").at("connection_type"), "Pool");
  const http::Response response = page.to_response();
  EXPECT_EQ(response.headers.get("content-type"), "text/html; charset=utf-8");

  // Both failures write a "Detailed error" line. Only the template that cannot be found logs
  // "Failed to render" and the filesystem path message.
  logging::LogCapture log(*logging::Filter::parse("debug"));
  nlohmann::json empty = nlohmann::json::object();
  const PageResult failed = cp->render_template("strict.html", empty);
  EXPECT_EQ(failed.status, 500u);
  // A failed render answers 500 with the template error text as a plain-text body, not an HTML
  // page.
  EXPECT_EQ(failed.body.rfind("Template error: strict.html line 1: ", 0), 0u) << failed.body;
  EXPECT_EQ(failed.to_response().headers.get("content-type"), "text/plain; charset=utf-8");
  const PageResult unknown = cp->render_template("nowhere.html", empty);
  EXPECT_EQ(unknown.status, 500u);
  EXPECT_EQ(test_support::count_logged(log, "Failed to render nowhere.html: "), 1u);
  EXPECT_EQ(test_support::count_logged(log, "Detailed error: Template error: "), 2u);
  EXPECT_EQ(test_support::count_logged(log, "No filesystem template path available for nowhere.html"), 1u);
}

// Dropping the pauses table makes the counter pass fail part-way. The page still renders with
// status 200 and the failure is logged once.
TEST_P(ControlPlaneDatabaseTest, FailingCountersStillRenderThePage) {
  const auto cp = plane({[] { return std::vector<std::string>{"page.html"}; },
                         [](std::string_view) -> std::optional<std::string> {
                           return "{{ nav_failed_jobs|default(0) }}";
                         }});
  auto c = conn();
  c->execute("DROP TABLE " + db::quote_ident(backend(), tables_.pauses), {});
  logging::LogCapture log(*logging::Filter::parse("error"));
  nlohmann::json context = nlohmann::json::object();
  const PageResult page = cp->render_template("page.html", context);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(test_support::count_logged(log, "Failed to populate navigation stats: "), 1u);
  // The plain counters exist but queue_counts does not, so the pauses read comes after the counts
  // and before queue_counts is written.
  EXPECT_TRUE(context.contains("nav_failed_jobs"));  // the counts were written before the failure
  EXPECT_FALSE(context.contains("queue_counts"));
}

// A fragment of the live counters, for /stats or for a tick, reads the figures in one pass.
TEST_P(ControlPlaneDatabaseTest, TheLiveCountersReadTheFiguresOnce) {
  // A template that reads only one counter and the queue list, for the stats() and
  // live_stats_fragment() calls.
  const TemplateSource stats_only{[] { return std::vector<std::string>{"stats.html"}; },
                                  [](std::string_view) -> std::optional<std::string> {
                                    return "{{ failed_jobs_count }}|{{ queue_counts|length }}";
                                  }};
  // Counts captured lines containing "db.statement", one per statement run, at trace level on the
  // tavrin::db target.
  const auto statements = [](const logging::LogCapture& log) {
    return test_support::count_logged(log, "db.statement");
  };
  const auto trace = [] { return *logging::Filter::parse("tavrin::db=trace"); };
  std::size_t one_pass = 0;
  nlohmann::json warm_up = nlohmann::json::object();
  plane()->populate_nav_stats(warm_up);  // a connection's own set-up statements are not counted
  {
    logging::LogCapture log(trace());
    nlohmann::json context = nlohmann::json::object();
    plane()->populate_nav_stats(context);
    one_pass = statements(log);
  }
  // The eight statements of one populate_nav_stats pass are the baseline. stats() and
  // live_stats_fragment() must match it, so rendering reads no figures a second time.
  EXPECT_EQ(one_pass, 8u);  // five counts, the ready counts, the pauses and the queue names
  {
    logging::LogCapture log(trace());
    const http::Response response = plane(stats_only)->stats();
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, "0|0");
    EXPECT_EQ(statements(log), one_pass);
  }
  {
    logging::LogCapture log(trace());
    EXPECT_EQ(plane(stats_only)->live_stats_fragment(), "0|0");
    EXPECT_EQ(statements(log), one_pass);
  }

  // Figures that cannot be read are the answer, not a page with zeros.
  auto c = conn();
  c->execute("DROP TABLE " + db::quote_ident(backend(), tables_.pauses), {});
  // Once the pauses table is gone, stats() answers 500 with a non-empty plain-text body and
  // live_stats_fragment() gives nullopt, instead of rendering zeros.
  const http::Response failed = plane(stats_only)->stats();
  EXPECT_EQ(failed.status, 500u);
  EXPECT_FALSE(failed.body.empty());
  EXPECT_EQ(failed.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plane(stats_only)->live_stats_fragment(), std::nullopt);
}

// all_backends supplies the parameter list, and backend_label names each instance after its
// backend.
INSTANTIATE_TEST_SUITE_P(Backends, ControlPlaneDatabaseTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::control_plane
