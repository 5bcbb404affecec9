// The request bridge: what a host application's request becomes, and the
// router kept for the client.
#include <gtest/gtest.h>

#include "control_plane/bridge.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::control_plane {
namespace {

// Echoes what the handler got: method, decoded parameter and query.
std::shared_ptr<const http::Router> echo_router() {
  auto router = std::make_shared<http::Router>(http::Router::Options{.refuse_cross_site_posts = true});
  const auto echo = [](const http::Request& r) {
    std::string body = r.method + " " + r.param("name") + " " + r.query;
    if (const auto marker = r.headers.get("x-marker")) body += " marker=" + std::string(*marker);
    return http::Response::text(200, body);
  };
  router->get("/queues/:name", echo);
  router->post("/queues/:name/pause", echo);
  return router;
}

BridgeResponse ask(const http::Router& router, std::string method, std::string path, std::string query = {},
                   HeaderPairs headers = {}) {
  return answer_bridge_request(router, {std::move(method), std::move(path), std::move(query), std::move(headers), {}, {}});
}

struct BridgeCase {
  std::string method;
  std::string path;
  std::string query;
  HeaderPairs headers;
  unsigned status;
  std::string body;
};

TEST(BridgeTest, TheEncodedPathIsTakenAsItIsAndNothingBecomesAnotherRequest) {
  const auto router = echo_router();
  const BridgeCase cases[] = {
      {"GET", "/queues/mail", "", {}, 200, "GET mail "},
      {"GET", "/queues/mail", "page=2", {}, 200, "GET mail page=2"},
      {"GET", "/queues/a%20b", "", {}, 200, "GET a b "},
      {"GET", "/queues/caf%C3%A9", "", {}, 200, "GET caf\xC3\xA9 "},
      {"GET", "/queues/50%25", "", {}, 200, "GET 50% "},
      // An escaped slash stays inside its segment.
      {"GET", "/queues/x%2Fy", "", {}, 200, "GET x/y "},
      {"POST", "/queues/x%2Fy/pause", "", {}, 200, "POST x/y "},
      {"GET", "/queues/x/y", "", {}, 404, ""},
      // A decoded path is no target.
      {"GET", "/queues/a b", "", {}, 400, ""},
      {"GET", "/queues/caf\xC3\xA9", "", {}, 400, ""},
      {"", "/queues/mail", "", {}, 200, "GET mail "},
      {"GET", "/queues/mail", "", {{"x-marker", "a\nb"}, {"X-Marker", "ok"}}, 200, "GET mail  marker=ok"},
      {"HEAD", "/queues/mail", "", {}, 200, ""},
      {"POST", "/queues/a%20b/pause", "", {}, 200, "POST a b "},
      {"GET", "/queues/mail", "q=caf\xC3\xA9", {}, 400, ""},
      {"get", "/queues/mail", "", {}, 405, ""},
      {"GET", "/admin/jobs/queues/mail", "", {}, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + "?" + c.query);
    const BridgeResponse answer = ask(*router, c.method, c.path, c.query, c.headers);
    EXPECT_EQ(answer.status, c.status);
    if (c.status != 400) EXPECT_EQ(answer.body, c.body);
    if (c.status == 400) EXPECT_EQ(answer.body.rfind("Invalid URL: ", 0), 0u);
  }
  const BridgeResponse refused = ask(*router, "get", "/queues/mail");
  ASSERT_EQ(refused.headers.size(), 1u);
  EXPECT_EQ(refused.headers[0], (std::pair<std::string, std::string>{"allow", "GET,HEAD"}));
  const BridgeResponse page = ask(*router, "GET", "/queues/mail");
  EXPECT_EQ(page.headers[0].first, "content-type");
}

TEST(BridgeTest, TheEventStreamIsRefusedAtOnceSoThePagePolls) {
  const auto router = echo_router();
  for (const char* method : {"GET", "HEAD"}) {
    const BridgeResponse answer = ask(*router, method, "/events");
    EXPECT_EQ(answer.status, 503u);
    EXPECT_TRUE(answer.headers.empty());
    EXPECT_EQ(answer.body, "");
  }
}

TEST(BridgeTest, ACrossSitePostIsRefused) {
  const auto router = echo_router();
  logging::LogCapture log(*logging::Filter::parse("warn"));
  const std::pair<HeaderPairs, unsigned> cases[] = {
      {{{"host", "127.0.0.1:8000"}, {"origin", "http://evil.example"}}, 403},
      {{{"host", "127.0.0.1:8000"}, {"sec-fetch-site", "cross-site"}}, 403},
      {{{"host", "127.0.0.1:8000"}, {"origin", "http://127.0.0.1:8000"}}, 200},
      {{{"host", "127.0.0.1:8000"}}, 200},
  };
  for (const auto& [headers, status] : cases) {
    const BridgeResponse answer = ask(*router, "POST", "/queues/mail/pause", "", headers);
    EXPECT_EQ(answer.status, status);
    if (status == 403) EXPECT_EQ(answer.body, "");
  }
  EXPECT_EQ(test_support::count_logged(log, "Refused cross-site POST"), 2u);
}

TEST(BridgeTest, TheFirstRequestBuildsTheRouterWithItsBasePath) {
  const auto ctx = test_support::test_context(test_support::test_pool(db::Backend::Sqlite), query_builder::TableConfig());
  RouterSlot slot;
  BridgeRequest bad{"GET", "/nowhere", "", {}, "", "/x\"><script>"};
  const BridgeResponse refused = handle_request(slot, ctx, bad);
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body.rfind("Invalid base path: ", 0), 0u);

  const auto first = slot.get_or_build(ctx, "/admin/jobs");
  EXPECT_EQ(slot.get_or_build(ctx, "/other"), first);
  EXPECT_EQ(handle_request(slot, ctx, {"GET", "/nowhere", "", {}, "", "/other"}).status, 404u);
  slot.reset();
  EXPECT_NE(slot.get_or_build(ctx, ""), first);
}

}  // namespace
}  // namespace tavrin::control_plane
