// The queue pages and the pause actions on every backend, through the router:
// the rows the templates get, and names that must stay one path segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "control_plane/control_plane.hpp"
#include "db/quote.hpp"
#include "query_builder/admin_pauses.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/ready_executions.hpp"
#include "support/dashboard_requests.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"

namespace tavrin::control_plane {
namespace {

namespace qb = query_builder;
using test_support::send;

// Pages that hand back the context keys they are given, as JSON.
TemplateSource context_dumps() {
  // Each template turns its context keys into JSON, so the tests compare the handlers' values
  // directly instead of parsing markup.
  return test_support::source_of({
      {"queues.html",
       R"({"queues": {{ queues|tojson|safe }}, "page": {{ current_page_num }}, "pages": {{ total_pages }}})"},
      {"queue-details.html",
       R"({"name": {{ queue_name|tojson|safe }}, "status": "{{ queue_status }}", "jobs": {{ jobs|tojson|safe }},)"
       R"( "page": {{ current_page }}, "pages": {{ total_pages }}, "total": {{ total_jobs }},)"
       R"( "has_prev": {{ has_prev|tojson }}, "has_next": {{ has_next|tojson }}, "prev": {{ prev_page }},)"
       R"( "next": {{ next_page }}})"},
  });
}

class QueuePagesTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    // Built after the base fixture has created the pool and tables. ctx_ is kept so tests can
    // change settings before they build the router.
    ctx_ = test_support::test_context(pool_, tables_);
  }

  std::shared_ptr<const http::Router> router() {
    // Builds a new plane and router over ctx_ on each call.
    return ControlPlane::build_router(std::make_shared<ControlPlane>(ctx_, context_dumps()));
  }

  nlohmann::json page(const std::string& target) {
    // A status other than 200 fails the test and shows the body. A body that is not JSON would
    // make parse throw.
    const http::Response response = send(*router(), "GET", target);
    EXPECT_EQ(response.status, 200u) << response.body;
    return nlohmann::json::parse(response.body);
  }

  // Adds a job plus a ready execution row at the given priority, and returns the job id.
  std::int64_t ready_job(db::Connection& c, const std::string& queue, std::int32_t priority) {
    const std::int64_t id = add_job(c, "Job", queue);
    qb::ready_executions::insert(c, tables_, id, queue, priority, db::now_utc());
    return id;
  }

  std::vector<std::string> paused_names() {
    auto c = conn();
    auto names = qb::pauses::find_all_queue_names(*c, tables_);
    // Sorted, so the comparisons do not depend on each backend's row order.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<context::AppContext> ctx_;
};

std::vector<std::string> names_of(const nlohmann::json& queues) {
  std::vector<std::string> names;
  for (const auto& queue : queues) names.push_back(queue.at("name"));
  return names;
}

TEST_P(QueuePagesTest, QueuesPageListsKnownQueuesWithCountsPausesLimitsAndTheStatusFilter) {
  {
    auto c = conn();
    ready_job(*c, "a", 0);
    ready_job(*c, "a", 0);
    add_job(*c, "Job", "b");
    qb::pauses::insert(*c, tables_, "a", db::now_utc());
    // "a" and "gone" are both paused, but "gone" has no job.
    qb::pauses::insert(*c, tables_, "gone", db::now_utc());  // no job: not listed
  }
  // Only "b" gets a concurrency limit, so "a" reports null.
  ctx_->settings.experimental_queue_concurrency = {{"b", 2}};

  // Page 5 is echoed back even though only one page exists.
  const nlohmann::json all = page("/queues?page=5");
  EXPECT_EQ(all.at("page"), 5);
  EXPECT_EQ(all.at("pages"), 1);
  // b's only job has no ready execution row, so its jobs_count is 0.
  EXPECT_EQ(all.at("queues"), nlohmann::json::parse(R"([
    {"name": "a", "slug": "a", "jobs_count": 2, "status": "paused", "concurrency_limit": null},
    {"name": "b", "slug": "b", "jobs_count": 0, "status": "active", "concurrency_limit": 2}])"));

  const std::pair<std::string, std::vector<std::string>> filters[] = {
      {"status=paused", {"a"}}, {"status=active", {"b"}}, {"status=Paused", {}}, {"status=", {}}};
  for (const auto& [query, expected] : filters)
    EXPECT_EQ(names_of(page("/queues?" + query).at("queues")), expected) << query;
}

TEST_P(QueuePagesTest, QueueDetailsPagesReadyJobsByPriorityThenId) {
  // The name holds a space, a slash, a question mark, a hash and a percent sign, and all of them
  // must reach the handler as one segment.
  const std::string name = "q w/?#%";
  std::vector<std::int64_t> ids;
  {
    auto c = conn();
    // Even positions get priority 1 and odd positions priority 5.
    for (int i = 0; i < 25; ++i) ids.push_back(ready_job(*c, name, i % 2 ? 5 : 1));
    qb::pauses::insert(*c, tables_, name, db::now_utc());
  }
  // Priority 1 first (the even positions), each in id order.
  std::vector<std::int64_t> order;
  for (std::size_t i = 0; i < ids.size(); i += 2) order.push_back(ids[i]);
  for (std::size_t i = 1; i < ids.size(); i += 2) order.push_back(ids[i]);
  const std::string path = "/queues/q%20w%2F%3F%23%25";

  const nlohmann::json first = page(path);
  EXPECT_EQ(first.at("name"), name);
  EXPECT_EQ(first.at("status"), "paused");
  EXPECT_EQ(first.at("total"), 25);
  // 25 jobs at 10 per page make 3 pages.
  EXPECT_EQ(first.at("pages"), 3);
  // On the first page, prev stays at 1 rather than dropping to 0.
  EXPECT_EQ(first.at("prev"), 1);
  EXPECT_FALSE(first.at("has_prev"));
  ASSERT_EQ(first.at("jobs").size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(first.at("jobs")[i].at("id"), order[i]) << i;
  EXPECT_EQ(first.at("jobs")[0].at("class_name"), "Job");

  const nlohmann::json last = page(path + "?page=3");
  // Page 3 holds positions 20 to 24 of the order.
  EXPECT_EQ(last.at("jobs").size(), 5u);
  EXPECT_EQ(last.at("jobs")[4].at("id"), order[24]);
  EXPECT_FALSE(last.at("has_next"));
  // next is clamped to the last page.
  EXPECT_EQ(last.at("next"), 3);

  // A page past the end lists nothing, and next still points at page 3.
  const nlohmann::json beyond = page(path + "?page=7");
  EXPECT_EQ(beyond.at("jobs"), nlohmann::json::array());
  EXPECT_EQ(beyond.at("next"), 3);

  // A queue with no rows reads as active with one empty page.
  const nlohmann::json unknown = page("/queues/nothing");
  EXPECT_EQ(unknown.at("status"), "active");
  EXPECT_EQ(unknown.at("total"), 0);
  EXPECT_EQ(unknown.at("pages"), 1);
  EXPECT_FALSE(unknown.at("has_next"));
}

TEST_P(QueuePagesTest, PauseAndResumeRedirectToTheQueueAsOneEncodedSegment) {
  // Each raw name is paired with the encoded segment that the redirect must repeat exactly.
  // Pausing twice leaves one pause row, and resuming twice leaves none.
  const std::pair<std::string, std::string> names[] = {
      {"a b", "a%20b"}, {"/", "%2F"}, {"?x", "%3Fx"}, {"#", "%23"}, {"%", "%25"},
      {"<b>\"x\"</b>", "%3Cb%3E%22x%22%3C%2Fb%3E"}, {"line\nfeed", "line%0Afeed"}, {"caf\xC3\xA9", "caf%C3%A9"}};
  const auto r = router();
  for (const auto& [name, encoded] : names) {
    for (int twice = 0; twice < 2; ++twice) {
      const http::Response paused = send(*r, "POST", "/queues/" + encoded + "/pause");
      EXPECT_EQ(paused.status, 303u) << name;
      EXPECT_EQ(paused.headers.get("location"), "/queues/" + encoded) << name;
    }
    EXPECT_EQ(paused_names(), std::vector<std::string>{name});
    for (int twice = 0; twice < 2; ++twice) {
      const http::Response resumed = send(*r, "POST", "/queues/" + encoded + "/resume");
      EXPECT_EQ(resumed.status, 303u) << name;
      EXPECT_EQ(resumed.headers.get("location"), "/queues/" + encoded) << name;
    }
    EXPECT_EQ(paused_names(), std::vector<std::string>{});
  }
}

TEST_P(QueuePagesTest, PauseAllSkipsPausedQueuesAndAllIsNeverAQueueOfItsOwn) {
  {
    auto c = conn();
    for (const char* queue : {"a", "b", "all"}) add_job(*c, "Job", queue);
    // "a" was paused an hour earlier, so a new pause time for it would show.
    qb::pauses::insert(*c, tables_, "a", db::now_utc() - std::chrono::hours(1));
  }
  const auto r = router();
  // "all" is routed as the pause-all action. It pauses every queue with jobs, including one
  // literally named "all", and redirects to the list.
  const http::Response paused = send(*r, "POST", "/queues/all/pause");
  EXPECT_EQ(paused.status, 303u);
  EXPECT_EQ(paused.headers.get("location"), "/queues");
  EXPECT_EQ(paused_names(), (std::vector<std::string>{"a", "all", "b"}));
  {
    auto c = conn();
    const auto b = qb::admin_pauses::find_by_queue_name(*c, tables_, "b");
    const auto all = qb::admin_pauses::find_by_queue_name(*c, tables_, "all");
    const auto a = qb::admin_pauses::find_by_queue_name(*c, tables_, "a");
    ASSERT_TRUE(a && b && all);
    // b and all share one creation time from a single pause-all. a keeps its older row, so queues
    // already paused are skipped.
    EXPECT_EQ(b->created_at, all->created_at);
    EXPECT_LT(a->created_at, b->created_at);
  }
  const http::Response resumed = send(*r, "POST", "/queues/all/resume");
  EXPECT_EQ(resumed.status, 303u);
  EXPECT_EQ(resumed.headers.get("location"), "/queues");
  EXPECT_EQ(paused_names(), std::vector<std::string>{});
  // Resuming when nothing is paused still answers 303.
  EXPECT_EQ(send(*r, "POST", "/queues/all/resume").status, 303u);
}

TEST_P(QueuePagesTest, AFailedChangeAnswers500WithAnEmptyBody) {
  {
    auto c = conn();
    // With the pauses table gone, every pause and resume fails in the database.
    c->execute("DROP TABLE " + db::quote_ident(backend(), tables_.pauses));
  }
  const auto r = router();
  for (const char* target : {"/queues/a/pause", "/queues/a/resume", "/queues/all/pause", "/queues/all/resume"}) {
    const http::Response response = send(*r, "POST", target);
    EXPECT_EQ(response.status, 500u) << target;
    EXPECT_EQ(response.body, "") << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, QueuePagesTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::control_plane
