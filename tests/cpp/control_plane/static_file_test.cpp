// GET /static/:filename through a router, as the dashboard registers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_plane/static_file.hpp"
#include "control_plane/templates.hpp"
#include "http/router.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"

namespace tavrin::control_plane {
namespace {

http::Router static_router() {
  http::Router router;
  // Mirrors the dashboard's route. The handler receives the filename parameter that the router has
  // already decoded.
  router.get("/static/:filename", [](const http::Request& request) {
    return static_file(request.params.find("filename")->second);
  });
  return router;
}

http::Response request(const http::Router& router, std::string method, std::string target) {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  return router.dispatch(std::move(req));
}

struct StaticCase {
  std::string target;
  unsigned status;
  std::string file = {};          // the embedded file whose bytes are the body; none: empty body
  std::string content_type = {};
};

// Lets gtest name each failing case by its target.
void PrintTo(const StaticCase& c, std::ostream* out) { *out << c.target; }

class StaticFileTable : public ::testing::TestWithParam<StaticCase> {};

TEST_P(StaticFileTable, Answers) {
  const auto& c = GetParam();
  const http::Router router = static_router();
  // GET and HEAD must answer the same way.
  for (const std::string method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method + " " + c.target);
    const http::Response response = request(router, method, c.target);
    EXPECT_EQ(response.status, c.status);
    // Refusals carry neither headers nor a body.
    if (c.file.empty()) {
      EXPECT_EQ(response.body, "");
      EXPECT_TRUE(response.headers.empty());
      continue;
    }
    const auto file = templates::static_asset(c.file);
    ASSERT_TRUE(file);
    EXPECT_EQ(response.body, file->data);  // the router leaves a HEAD body to the caller to drop
    // There are exactly two headers, in this order. The cache lasts 31536000 s, which is 365 days.
    EXPECT_EQ(response.headers.entries(), (std::vector<http::Headers::Entry>{
                                              {"content-type", c.content_type},
                                              {"cache-control", "public, max-age=31536000, immutable"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, StaticFileTable,
    ::testing::Values(
        StaticCase{"/static/chart.min.js", 200, "chart.min.js", "application/javascript"},
        StaticCase{"/static/chart.min.js?v=0.3.14", 200, "chart.min.js", "application/javascript"},
        StaticCase{"/static/stimulus.min.js", 200, "stimulus.min.js", "application/javascript"},
        StaticCase{"/static/controllers.js?v=0.3.14", 200, "controllers.js", "application/javascript"},
        StaticCase{"/static/turbo.es2017-esm.min.js", 200, "turbo.es2017-esm.min.js", "application/javascript"},
        StaticCase{"/static/tailwind.css", 200, "tailwind.css", "text/css"},
        StaticCase{"/static/CHART.MIN.JS", 404},               // names are case-sensitive
        StaticCase{"/static/style.css", 404},                  // well-formed but not embedded
        StaticCase{"/static/tailwindcss.js", 404},
        StaticCase{"/static/..%2Fbase.html", 400},             // decoded, the name holds "/"
        StaticCase{"/static/a%20b.js", 400},
        StaticCase{"/static/chart%5Cmin.js", 400},             // backslash
        StaticCase{"/static/chart%25min.js", 400},             // "%"
        StaticCase{"/static/caf%C3%A9.js", 400},               // bytes of 128 and above
        StaticCase{"/static/chart.min.js%00", 400}));

// The name is logged as received, before any check, so even a refused one appears.
TEST(StaticFile, LogsTheNameAsReceived) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::control_plane=debug"));
  static_file("chart.min.js");
  static_file("../base.html");
  EXPECT_EQ(test_support::count_logged(log, "static_file requested: chart.min.js"), 1u);
  EXPECT_EQ(test_support::count_logged(log, "static_file requested: ../base.html"), 1u);
}

TEST(StaticFile, ContentTypeBySuffix) {
  // The suffix must be exactly ".js" or ".css", matched case-sensitively. Anything else, including
  // a bare "js" with no dot, is octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.js", "application/javascript"},     {"a.min.js", "application/javascript"},
      {"a.css", "text/css"},                  {"a.JS", "application/octet-stream"},
      {"a.mjs", "application/octet-stream"},  {"a.json", "application/octet-stream"},
      {"js", "application/octet-stream"},     {"a.css.map", "application/octet-stream"},
      {"a.woff2", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(static_content_type(name), type) << name;
}

}  // namespace
}  // namespace tavrin::control_plane
