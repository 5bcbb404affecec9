// Answering requests without a socket, and the cross-site refusal on that path.
#include <gtest/gtest.h>

#include "http/without_socket.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"

namespace tavrin::http {
namespace {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Answers with the method it saw and the request's headers, one per line.
Router echoing_router(Router::Options options = {}) {
  // The default options leave cross-site refusal off, which CrossSitePostsAreRefusedWhenAsked
  // relies on for its open router.
  Router router(options);
  // Builds the reply as the method line, then one "name: value" line per stored header, then the
  // request body; for GET with Host "a" and no body that gives "GET\nhost: a\n", so header names
  // come back lowercased.
  const auto echo = [](const Request& request) {
    std::string body = request.method + "\n";
    for (const auto& [name, value] : request.headers.entries()) body += name + ": " + value + "\n";
    auto response = Response::text(200, body + request.body);
    // MethodsHeadersAndBody expects this header listed as "x-echo", after the content-type set by
    // Response::text.
    response.headers.add("X-Echo", "yes");
    return response;
  };
  router.get("/", echo);
  // A second token method on "/", so the case table can show that "PATCH" routes by its own name
  // while "get" finds no route method and gets 405.
  router.add("PATCH", "/", echo, QueryUse::ignored);
  router.post("/act", echo);
  router.get("/events", [](const Request&) {
    Response response;
    response.headers.add("content-type", "text/event-stream");
    // The stream callback only writes one event; StreamedBodyIsNotRun checks that answering
    // without a socket neither runs it nor passes it on.
    response.stream = [](StreamWriter& writer) -> boost::asio::awaitable<void> { co_await writer.write("data: 1\n\n"); };
    return response;
  });
  return router;
}

TEST(AnswerWithoutSocket, MethodsHeadersAndBody) {
  const Router router = echoing_router();
  struct Case {
    std::string method;
    HeaderPairs headers;
    unsigned status;
    std::string body;
  };
  // Duplicate header names differing only in case are kept as separate lines in arrival order, as
  // the first case expects.
  const std::vector<Case> cases = {
      {"GET", {{"Host", "a"}, {"X-Two", "1"}, {"x-two", "2"}}, 200, "GET\nhost: a\nx-two: 1\nx-two: 2\n"},
      // Not a token: read as GET.
      {"", {}, 200, "GET\n"},
      {"GE T", {}, 200, "GET\n"},
      // Another token is a method of its own.
      {"PATCH", {}, 200, "PATCH\n"},
      {"get", {}, 405, ""},
      // Pairs with a bad name or a control byte in the value are left out; tab is fine.
      {"GET", {{"Bad Name", "x"}, {"", "x"}, {"x-lf", "a\nb"}, {"x-del", "a\x7f"}, {"x-tab", "a\tb"}}, 200,
       "GET\nx-tab: a\tb\n"},
      // HEAD: the GET answer without its body.
      {"HEAD", {}, 200, ""},
  };
  // The method is the trace label, so the empty-method case shows up with an empty label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The request is built as method, target, header pairs, body.
    const Response response = answer_without_socket(router, {c.method, "/", c.headers, ""});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }
  // With no headers the echo is just "POST\n" followed by the request body unchanged.
  const Response posted = answer_without_socket(router, {"POST", "/act", {}, "payload"});
  EXPECT_EQ(posted.body, "POST\npayload");
  EXPECT_EQ(posted.headers.entries(),
            (std::vector<Headers::Entry>{{"content-type", "text/plain; charset=utf-8"}, {"x-echo", "yes"}}));
}

TEST(AnswerWithoutSocket, TargetThatIsNoUriIsRefusedNotReplaced) {
  const Router router = echoing_router();
  // A space, raw non-ASCII bytes, an empty target and "*" are each answered 400 with an "Invalid
  // URL: " body instead of being rewritten into some other path.
  for (const std::string target : {"/queues/a b", "/caf\xC3\xA9", "", "*"}) {
    SCOPED_TRACE(target);
    const Response response = answer_without_socket(router, {"POST", target, {}, ""});
    EXPECT_EQ(response.status, 400u);
    EXPECT_TRUE(response.body.starts_with("Invalid URL: "));
  }
  // The percent-encoded form is a valid URI, so it reaches routing and gets 404 because no route
  // matches it.
  EXPECT_EQ(answer_without_socket(router, {"GET", "/caf%C3%A9", {}, ""}).status, 404u);
}

TEST(AnswerWithoutSocket, StreamedBodyIsNotRun) {
  const Router router = echoing_router();
  const Response response = answer_without_socket(router, {"GET", "/events", {}, ""});
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "");
  EXPECT_FALSE(response.stream);
}

struct CrossSiteCase {
  std::string name;
  HeaderPairs headers;
  bool refused;
};

// Built once on first call as a function-local static and shared by every later call.
const std::vector<CrossSiteCase>& cross_site_cases() {
  static const std::vector<CrossSiteCase> cases = {
      {"neither header", {{"host", "dash.local:9000"}}, false},
      {"same origin", {{"host", "dash.local:9000"}, {"origin", "http://dash.local:9000"}}, false},
      {"same origin, other case", {{"host", "Dash.Local:9000"}, {"origin", "HTTP://dash.local:9000"}}, false},
      {"default port", {{"host", "dash.local:80"}, {"origin", "http://dash.local"}}, false},
      {"default https port", {{"host", "dash.local"}, {"origin", "https://dash.local:443"}}, false},
      {"same-origin fetch", {{"host", "dash.local"}, {"sec-fetch-site", "same-origin"}}, false},
      {"same-site fetch", {{"host", "dash.local"}, {"sec-fetch-site", "same-site"}}, false},
      {"other host", {{"host", "dash.local:9000"}, {"origin", "http://evil.example"}}, true},
      {"other port", {{"host", "dash.local:9000"}, {"origin", "http://dash.local:9001"}}, true},
      {"null origin", {{"host", "dash.local"}, {"origin", "null"}}, true},
      {"origin without host", {{"origin", "http://dash.local"}}, true},
      {"cross-site fetch", {{"host", "dash.local"}, {"sec-fetch-site", "cross-site"}}, true},
      {"cross-site fetch, same origin",
       {{"host", "dash.local"}, {"origin", "http://dash.local"}, {"sec-fetch-site", "cross-site"}},
       true},
  };
  return cases;
}

TEST(AnswerWithoutSocket, CrossSitePostsAreRefusedWhenAsked) {
  const Router guarded = echoing_router({.refuse_cross_site_posts = true});
  const Router open = echoing_router();
  for (const auto& c : cross_site_cases()) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case keeps the log count below limited to that case's request.
    logging::LogCapture log(*logging::Filter::parse("warn"));
    const Response response = answer_without_socket(guarded, {"POST", "/act", c.headers, ""});
    EXPECT_EQ(response.status, c.refused ? 403u : 200u);
    // A refused POST carries no body; an accepted one carries the echo.
    EXPECT_EQ(response.body.empty(), c.refused);
    EXPECT_EQ(test_support::count_logged(log, "Refused cross-site POST /act"), c.refused ? 1u : 0u);
    // The same headers always pass the open router, so any refusal comes from the
    // refuse_cross_site_posts option alone.
    EXPECT_EQ(answer_without_socket(open, {"POST", "/act", c.headers, ""}).status, 200u);
    // Only POST is refused.
    EXPECT_EQ(answer_without_socket(guarded, {"GET", "/", c.headers, ""}).status, 200u);
  }
}

}  // namespace
}  // namespace tavrin::http
