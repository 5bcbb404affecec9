// The route table: matching, parameters, queries and the router's own answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/percent.hpp"
#include "http/router.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "url/percent.hpp"

namespace tavrin::http {
namespace {

// Every handler answers "<name>" followed by its decoded parameters and query.
Router::Handler echo(std::string name) {
  // The body lists path parameters, then query values, then repeated and unreadable keys, each in
  // its container's iteration order. The expected bodies below show that order is sorted by key:
  // flag comes before page.
  return [name](const Request& request) {
    std::string body = name;
    for (const auto& [key, value] : request.params) body += " " + key + "=" + value;
    for (const auto& [key, value] : request.query_params) body += " ?" + key + "=" + value;
    for (const auto& key : request.repeated_query_keys) body += " repeated " + key;
    for (const auto& key : request.unreadable_query_keys) body += " unreadable " + key;
    return Response::text(200, body);
  };
}

// Only routes registered with QueryUse::decoded have their query read. /static/:filename and the
// POST routes are registered without it, so their queries never appear in the echoed body.
Router dashboard_like_router() {
  Router router;
  router.get("/", echo("overview"), QueryUse::decoded);
  router.get("/queues", echo("queues"), QueryUse::decoded);
  router.get("/queues/:name", echo("queue"), QueryUse::decoded);
  router.post("/queues/all/pause", echo("pause-all"));
  router.post("/queues/:name/pause", echo("pause-one"));
  router.get("/failed-jobs", echo("failed"), QueryUse::decoded);
  router.post("/failed-jobs/:id/retry", echo("retry"));
  router.get("/static/:filename", echo("static"));
  return router;
}

// Only method and target are set; the router derives path, parameters and query from the target
// itself.
Response dispatch(const Router& router, std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  return router.dispatch(std::move(request));
}

struct RouteCase {
  std::string method;
  std::string target;
  unsigned status;
  std::string body;  // the whole body, or the beginning of a 400 body
  // Empty means the response carries no Allow field, because the check below compares
  // value_or("").
  std::string allow = {};
};

// Each RouteCase runs against a fresh router built by dashboard_like_router.
class RouterTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouterTable, Answers) {
  const auto& c = GetParam();
  const Router router = dashboard_like_router();
  const Response response = dispatch(router, c.method, c.target);
  EXPECT_EQ(response.status, c.status);
  // Only the start of a 400 body is fixed; whatever follows "Invalid URL: " is not checked.
  if (c.status == 400) {
    EXPECT_EQ(response.body.substr(0, c.body.size()), c.body);
    EXPECT_EQ(response.headers.get("content-type"), "text/plain; charset=utf-8");
  } else {
    EXPECT_EQ(response.body, c.body);
  }
  // Allow is checked on every response, so a 200 or 404 that carried one would fail too.
  EXPECT_EQ(response.headers.get("allow").value_or(""), c.allow);
}

// "+" stays a plus in a path parameter (a+b) but becomes a space in a query (q=a+b gives "a b").
// Methods are matched case-sensitively, so "get" is answered 405.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterTable,
    ::testing::Values(
        RouteCase{"GET", "/", 200, "overview"},
        RouteCase{"GET", "/queues", 200, "queues"},
        // A literal segment wins over a parameter, whatever the order of registration.
        RouteCase{"POST", "/queues/all/pause", 200, "pause-all"},
        RouteCase{"POST", "/queues/mail/pause", 200, "pause-one name=mail"},
        // Parameters arrive percent-decoded, an encoded slash included.
        RouteCase{"GET", "/queues/a%20b%2Fc", 200, "queue name=a b/c"},
        RouteCase{"GET", "/queues/%C3%A9t%C3%A9", 200, "queue name=\xC3\xA9t\xC3\xA9"},
        RouteCase{"GET", "/queues/a+b", 200, "queue name=a+b"},
        // Not found: an empty body, also for a trailing slash or an empty parameter.
        RouteCase{"GET", "/nowhere", 404, ""},
        RouteCase{"GET", "/queues/", 404, ""},
        RouteCase{"POST", "/queues//pause", 404, ""},
        RouteCase{"GET", "/queues/a/b", 404, ""},
        // Wrong method: 405 with the accepted methods.
        RouteCase{"POST", "/failed-jobs", 405, "", "GET,HEAD"},
        RouteCase{"GET", "/failed-jobs/5/retry", 405, "", "POST"},
        RouteCase{"GET", "/queues/all/pause", 405, "", "POST"},
        RouteCase{"get", "/queues", 405, "", "GET,HEAD"},
        RouteCase{"DELETE", "/", 405, "", "GET,HEAD"},
        // HEAD reaches the GET handler; the caller leaves the body out.
        RouteCase{"HEAD", "/queues", 200, "queues"},
        RouteCase{"HEAD", "/failed-jobs/5/retry", 405, "", "POST"},
        // Undecodable parameters.
        RouteCase{"GET", "/queues/%zz", 400, "Invalid URL: "},
        RouteCase{"GET", "/queues/abc%", 400, "Invalid URL: "},
        RouteCase{"GET", "/queues/%FF", 400, "Invalid URL: "},
        RouteCase{"GET", "/queues/a b", 400, "Invalid URL: "},
        RouteCase{"GET", "queues", 400, "Invalid URL: "},
        // Queries, decoded for the routes that read them.
        RouteCase{"GET", "/failed-jobs?page=2&q=a+b%26c", 200, "failed ?page=2 ?q=a b&c"},
        RouteCase{"GET", "/failed-jobs?&page=2&&flag", 200, "failed ?flag= ?page=2"},
        // A repeated key keeps its last value: whether it may repeat is its reader's call.
        RouteCase{"GET", "/failed-jobs?page=1&page=2", 200, "failed ?page=2 repeated page"},
        // Decoded as a form is, never refused here: whether a value will do is its reader's call.
        RouteCase{"GET", "/failed-jobs?page=%zz", 200, "failed ?page=%zz unreadable page"},
        RouteCase{"GET", "/failed-jobs?page=%FF&utm=%&x=%C3", 200,
                  "failed ?page=\xEF\xBF\xBD ?utm=% ?x=\xEF\xBF\xBD unreadable page unreadable utm unreadable x"},
        // ...and not even looked at by those that do not.
        RouteCase{"GET", "/static/chart.min.js?v=1&v=2&x=%zz", 200, "static filename=chart.min.js"},
        // A matching route refuses before a bad query is read.
        RouteCase{"POST", "/failed-jobs?page=%zz", 405, "", "GET,HEAD"}));

// The layer wraps every dispatch, including the router's own 404 and 400 answers. The three
// requests below log start and finish in strict pairs.
TEST(Router, LayerWrapsRoutesAndRefusals) {
  Router router = dashboard_like_router();
  std::vector<std::string> seen;
  router.set_layer([&](const Request& request, const std::function<Answer()>& next) -> Answer {
    seen.push_back("start " + request.method + " " + request.target);
    Answer answer = next();
    // std::get holds here because every route of this router answers with a Response rather than a
    // Deferred.
    seen.push_back("finish " + std::to_string(std::get<Response>(answer).status));
    return answer;
  });
  dispatch(router, "GET", "/nowhere");
  // The layer sees the raw target with its query ("/queues?page=2"), not the decoded path.
  dispatch(router, "GET", "/queues?page=2");
  dispatch(router, "GET", "/queues/%zz");
  EXPECT_EQ(seen, (std::vector<std::string>{"start GET /nowhere", "finish 404", "start GET /queues?page=2", "finish 200",
                                            "start GET /queues/%zz", "finish 400"}));
}

// dispatch catches a handler's exception and answers 500 with an empty body, logging the message
// exactly once at error level.
TEST(Router, HandlerThatThrowsAnswers500) {
  Router router;
  router.get("/boom", [](const Request&) -> Response { throw std::runtime_error("kaput"); });
  // The capture must exist before dispatch runs, or the logged message would not be counted.
  logging::LogCapture log(*logging::Filter::parse("error"));
  const Response response = dispatch(router, "GET", "/boom");
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(test_support::count_logged(log, "kaput"), 1u);
}

// dispatch runs a returned Deferred before it returns, so the body is already "done /later". A
// throw inside the deferred work gets the same 500 and single log line as a throwing handler.
TEST(Router, DispatchRunsDeferredWorkOnTheCallingThreadAndGuardsIt) {
  Router router;
  router.get("/later", [](const Request& request) -> Answer {
    // request.path is copied into the deferred work; the router filled it from the target, here
    // "/later".
    return Deferred{[id = request.path] { return Response::text(200, "done " + id); }};
  });
  router.get("/later-boom", [](const Request&) -> Answer {
    return Deferred{[]() -> Response { throw std::runtime_error("kaput"); }};
  });
  logging::LogCapture log(*logging::Filter::parse("error"));
  EXPECT_EQ(dispatch(router, "GET", "/later").body, "done /later");
  EXPECT_EQ(dispatch(router, "GET", "/later-boom").status, 500u);
  EXPECT_EQ(test_support::count_logged(log, "kaput"), 1u);
}

// Both routes bind a parameter named id, and each pattern names its own parameters. %2F decodes to
// a slash inside the run parameter without splitting the segment.
TEST(Router, ParameterNamesComeFromEachPattern) {
  Router router;
  router.get("/jobs/:id", echo("job"));
  router.get("/jobs/:id/runs/:run", echo("run"));
  EXPECT_EQ(dispatch(router, "GET", "/jobs/7/runs/x%2Fy").body, "run id=7 run=x/y");
}

// The round trip shows OriginPath keeps slashes as separators but encodes the space, %, ?, # and
// the é bytes. Otherwise ? would start a query and the raw bytes would be refused, so the four
// segments come back exactly.
TEST(PercentEncoding, EncodedPathParsesAndDecodesBack) {
  const std::string decoded = "/queues/mail queue/caf\xC3\xA9/100%/a?b#c";
  const std::string encoded = url::percent_encode(decoded, url::EncodeSet::OriginPath);
  Router router;
  router.get("/queues/:a/:b/:c/:d", echo("deep"));
  EXPECT_EQ(dispatch(router, "GET", encoded).body, "deep a=mail queue b=caf\xC3\xA9 c=100% d=a?b#c");
}

// PathSegment also encodes the slash, so the whole name, slash included, lands in the single :name
// parameter.
TEST(PercentEncoding, ASegmentStaysOneParameter) {
  const std::string name = "a/b?c#d%e f<g>";
  const std::string encoded = url::percent_encode(name, url::EncodeSet::PathSegment);
  Router router;
  router.get("/queues/:name", echo("queue"));
  EXPECT_EQ(dispatch(router, "GET", "/queues/" + encoded).body, "queue name=" + name);
}

TEST(PercentEncoding, QueryDecoding) {
  // "c" without = gets an empty value and "=e" gives the empty key. "+" decodes to a space while
  // %2B stays a plus.
  const auto decoded = decode_query("a=1&b=x+y%2B&c&=e");
  EXPECT_EQ(decoded.values, (QueryMap{{"", "e"}, {"a", "1"}, {"b", "x y+"}, {"c", ""}}));
  EXPECT_EQ(decoded.repeated_keys, KeySet{});
  EXPECT_EQ(decoded.unreadable_keys, KeySet{});
  // Keys are compared after decoding, so "a%20b" and "a+b" are the same key "a b" and count as
  // repeated. The last value wins, and b counts as repeated even though both of its values are
  // equal.
  const auto repeated = decode_query("a=1&b=2&a=3&b=2&a%20b=1&a+b=2");
  EXPECT_EQ(repeated.values, (QueryMap{{"a", "3"}, {"a b", "2"}, {"b", "2"}}));
  EXPECT_EQ(repeated.repeated_keys, (KeySet{"a", "a b", "b"}));
}

// Invalid escapes are kept as literal text, and escapes that are not valid UTF-8 become U+FFFD.
// Only values make a key unreadable: the keys "a%2" and "%FF" decode the same way yet leave
// unreadable_keys empty.
TEST(PercentEncoding, QueryValuesThatAreNoPercentEncodedUtf8AreDecodedAsFormsAre) {
  struct Case {
    std::string query;
    QueryMap values;
    KeySet unreadable_keys;
  };
  const Case cases[] = {
      {"a=%2", {{"a", "%2"}}, {"a"}},
      {"a=%zz&b=%", {{"a", "%zz"}, {"b", "%"}}, {"a", "b"}},
      {"a=%FF&b=%C3%A9", {{"a", "\xEF\xBF\xBD"}, {"b", "\xC3\xA9"}}, {"a"}},
      {"a%2=1&%FF=2", {{"a%2", "1"}, {"\xEF\xBF\xBD", "2"}}, {}},
      // A repeated key is read by its last value.
      {"a=%FF&a=1&b=1&b=%zz", {{"a", "1"}, {"b", "%zz"}}, {"b"}},
  };
  for (const auto& c : cases) {
    // Tags every failure below with the query being decoded.
    SCOPED_TRACE(c.query);
    const auto decoded = decode_query(c.query);
    EXPECT_EQ(decoded.values, c.values);
    EXPECT_EQ(decoded.unreadable_keys, c.unreadable_keys);
  }
}

}  // namespace
}  // namespace tavrin::http
