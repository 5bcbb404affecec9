// Building the control plane and its router: the interval, the template
// order, the router's refusals and the request logging layer.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "control_plane/control_plane.hpp"
#include "control_plane/job_action.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/route_inputs.hpp"
#include "control_plane/templates.hpp"
#include "logging/capture.hpp"
#include "logging/log.hpp"
#include "support/dashboard_requests.hpp"
#include "support/log_lines.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::control_plane {
namespace {

std::shared_ptr<context::AppContext> sqlite_context() {
  return test_support::test_context(test_support::test_pool(db::Backend::Sqlite), query_builder::TableConfig());
}

using test_support::send;
using test_support::source_of;

TEST(ControlPlaneTest, TheIntervalIsNeverBelowOneSecond) {
  const std::pair<Duration, Duration> cases[] = {
      {Duration{0, 0}, Duration::seconds(1)},          {Duration::millis(500), Duration::seconds(1)},
      {Duration::seconds(1), Duration::seconds(1)},    {Duration::millis(1500), Duration::millis(1500)},
      {Duration::seconds(5), Duration::seconds(5)},
  };
  for (const auto& [setting, interval] : cases) EXPECT_EQ(clamp_sse_interval(setting), interval);

  const auto ctx = sqlite_context();
  ctx->settings.control_plane_sse_interval = Duration::millis(500);
  const ControlPlane plane(ctx, source_of({}));
  EXPECT_EQ(plane.sse_interval(), Duration::seconds(1));
  EXPECT_EQ(plane.page_size(), 10u);
  EXPECT_EQ(plane.base_path(), "");
  EXPECT_EQ(plane.cached_filter_count(), 0u);
}

TEST(ControlPlaneTest, TheLayoutSortsFirstAndTheRestByBytes) {
  std::vector<std::string> names = {"workers.html",      "stats.html",         "scheduled-jobs.html",
                                    "recurring-jobs.html", "recurring-jobs-schedule.html", "queues.html",
                                    "queue-details.html", "overview.html",      "job-details.html",
                                    "in-progress-jobs.html", "finished-jobs.html", "failed-jobs.html",
                                    "blocked-jobs.html",  "base.html",          "_pagination.html"};
  templates::sort_templates(names);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "base.html", "_pagination.html", "blocked-jobs.html", "failed-jobs.html", "finished-jobs.html",
                       "in-progress-jobs.html", "job-details.html", "overview.html", "queue-details.html",
                       "queues.html", "recurring-jobs-schedule.html", "recurring-jobs.html", "scheduled-jobs.html",
                       "stats.html", "workers.html"}));
}

TEST(ControlPlaneTest, TemplatesRegisterInOrderAndABadOneIsSkipped) {
  logging::LogCapture log(*logging::Filter::parse("debug"));
  const ControlPlane plane(
      sqlite_context(),
      source_of({{"base.html", "<title>{% block title %}{% endblock %}</title>"},
                 {"_pagination.html", "{% macro bar(page, total=0) %}{{ page }}/{{ total }}{% endmacro %}"},
                 {"broken.html", "{% if %}"},
                 {"page.html",
                  "{% extends \"base.html\" %}{% import \"_pagination.html\" as p %}"
                  "{% block title %}{{ p.bar(page=2) }}{% endblock %}"}}));
  EXPECT_EQ(plane.template_names(), (std::vector<std::string>{"_pagination.html", "base.html", "page.html"}));
  EXPECT_EQ(test_support::count_logged(log, "Failed to add template broken.html: "), 1u);
  EXPECT_EQ(test_support::count_logged(log, "Available templates: [\"_pagination.html\", \"base.html\", \"page.html\"]"),
            1u);
}

TEST(ControlPlaneTest, TheBasePathIsEmptyOrAPath) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},          {"/admin/jobs", true}, {"/a%20b", true},  {"/a//b", true},
      {"admin", false},    {"/a b", false},       {"/a\"b", false},  {"/a'b", false},
      {"/a<b", false},     {"/a%2", false},       {"/a%zz", false},  {"/\xC3\xA9", false},
      {"/a\\b", false},    {"/a?b", false},       {"/a#b", false},   {"/", false},
      {"//evil.example", false}, {"//", false},   {"///a", false},
  };
  for (const auto& [path, valid] : cases) EXPECT_EQ(valid_base_path(path), valid) << path;

  auto plane = std::make_shared<ControlPlane>(sqlite_context(), source_of({}));
  plane->set_base_path("/x\"><script>");
  EXPECT_THROW(ControlPlane::build_router(plane), std::invalid_argument);
}

struct RouteCase {
  std::string method;
  std::string target;
  unsigned status;
  std::string allow;
};

TEST(ControlPlaneTest, TheRouterRefusesWhatNoRouteTakes) {
  const auto router = ControlPlane::build_router(std::make_shared<ControlPlane>(sqlite_context(), source_of({})));
  const RouteCase cases[] = {
      {"GET", "/nowhere", 404, ""},
      {"POST", "/static/chart.min.js", 405, "GET,HEAD"},
      {"GET", "/static/CHART.MIN.JS", 404, ""},
      {"GET", "/static/style.css", 404, ""},
      {"GET", "/static/..%2Fbase.html", 400, ""},
      {"GET", "/static/a%20b.js", 400, ""},
      {"HEAD", "/static/a%20b.js", 400, ""},
      {"GET", "/static/", 404, ""},
      {"GET", "/queues/", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const http::Response response = send(*router, c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.headers.get("allow").value_or(""), c.allow);
    EXPECT_FALSE(response.headers.get("cache-control"));
  }
  EXPECT_EQ(send(*router, "GET", "/static/%FF.js").status, 400);  // not UTF-8 once decoded
  EXPECT_EQ(send(*router, "GET", "/static/%FF.js").body.rfind("Invalid URL: ", 0), 0u);
}

TEST(ControlPlaneTest, EveryRequestIsLoggedWithinItsSpan) {
  const auto router = ControlPlane::build_router(std::make_shared<ControlPlane>(sqlite_context(), source_of({})));
  logging::LogCapture log(*logging::Filter::parse("tavrin::control_plane=debug"));
  EXPECT_EQ(send(*router, "GET", "/nowhere?x=1").status, 404);
  EXPECT_EQ(test_support::count_logged(log, "Started GET /nowhere?x=1"), 1u);
  EXPECT_EQ(test_support::count_logged(log, "with status 404 Not Found"), 1u);
  EXPECT_EQ(test_support::count_logged(log, R"(request{method=GET uri="/nowhere?x=1" version=HTTP/1.1})"), 2u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(test_support::count_logged(log, "response failed"), 0u);
}

TEST(ControlPlaneTest, AServerErrorIsAlsoLoggedAsAFailure) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::control_plane=debug"));
  http::Request request;
  request.method = "GET";
  request.target = "/health";
  const auto response = log_request(request, []() -> http::Answer { return ControlPlane::error_response(); });
  EXPECT_EQ(std::get<http::Response>(response).status, 500);
  EXPECT_EQ(test_support::count_logged(log, "with status 500 Internal Server Error"), 1u);
  EXPECT_EQ(test_support::count_logged(log, "response failed"), 1u);
  EXPECT_EQ(test_support::count_logged(log, "classification=\"Status code: 500 Internal Server Error\""), 1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(test_support::count_logged(log, "latency=\"0 ms\""), 1u);
  EXPECT_EQ(ControlPlane::not_found_response().status, 404);
  EXPECT_EQ(ControlPlane::not_found_response().body, "");
}

TEST(ControlPlaneTest, HowAnActionEndedIsItsAnswer) {
  using Outcome = ActionEnd::Outcome;
  const std::tuple<Outcome, unsigned, std::string> cases[] = {
      {Outcome::done, 303, "/failed-jobs?page=2"},
      {Outcome::gone, 404, ""},
      {Outcome::failed, 500, ""},
      {Outcome::no_connection, 503, ""},
  };
  for (const auto& [outcome, status, location] : cases) {
    const http::Response answer = answer_action({outcome, "/failed-jobs?page=2"});
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.headers.get("location").value_or(""), location);
    EXPECT_EQ(answer.body, "");
  }
}

TEST(ControlPlaneTest, DeferredWorkIsLoggedInTheRequestSpanAndFinishesOnce) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::control_plane=debug,tavrin::page=info"));
  http::Request request;
  request.method = "GET";
  request.target = "/health";
  const auto deferred = [] {
    return http::Deferred{[] {
      TAVRIN_LOG_INFO("tavrin::page", "reading");
      return http::Response::text(200, "ok");
    }};
  };
  // Run by the work: its events carry the request's span, its end is logged once.
  auto answer = log_request(request, [&]() -> http::Answer { return deferred(); });
  EXPECT_EQ(std::get<http::Deferred>(answer).work().status, 200u);
  EXPECT_EQ(test_support::count_logged(log, "request{method=GET uri=/health version=HTTP/1.1}: tavrin::page"), 1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(test_support::count_logged(log, "with status 200 OK"), 1u);

  // Given up by the server: its answer is the one logged, the late work's is not.
  answer = log_request(request, [&]() -> http::Answer { return deferred(); });
  auto& given_up = std::get<http::Deferred>(answer);
  given_up.given_up(http::Response::text(503, "No answer within 5s"));
  given_up.work();
  EXPECT_EQ(test_support::count_logged(log, "with status 503 Service Unavailable"), 1u);
  EXPECT_EQ(test_support::count_logged(log, "with status 200 OK"), 1u);
  EXPECT_EQ(test_support::count_logged(log, "Started GET /health"), 2u);
}

TEST(ControlPlaneTest, APagedHandlerGetsItsQueryOrTheRouterRefusesIt) {
  http::Router router;
  router.get(
      "/failed-jobs",
      [](const http::Request& r) {
        return with_pagination(r, [](const models::Pagination& p) {
          return http::Response::text(200, std::to_string(p.page) + p.queue_name.value_or("-"));
        });
      },
      http::QueryUse::decoded);
  EXPECT_EQ(send(router, "GET", "/failed-jobs?page=2&extra=1").body, "2-");
  EXPECT_EQ(send(router, "GET", "/failed-jobs?queue_name=a%20b").body, "1a b");
  const auto refused = send(router, "GET", "/failed-jobs?page=x");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Failed to deserialize query string: invalid digit found in string");
  const auto repeated = send(router, "GET", "/failed-jobs?page=1&page=2");
  EXPECT_EQ(repeated.status, 400);
  EXPECT_EQ(repeated.body, "Failed to deserialize query string: duplicate field `page`");
  EXPECT_EQ(send(router, "GET", "/failed-jobs?page=2&utm=a&utm=b&hours=1&hours=2").body, "2-");
}

}  // namespace
}  // namespace tavrin::control_plane
