// Where an action sends the browser: the Referer's path and query when it
// names a page of this host, the list otherwise; and the redirect itself.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "control_plane/control_plane.hpp"

namespace tavrin::control_plane {
namespace {

constexpr const char* kHost = "dash.local:8000";
constexpr const char* kFallback = "/failed-jobs";

std::string target_for(std::optional<std::string> referer, bool strip_page, std::optional<std::string> host = kHost) {
  http::Headers headers;
  if (host) headers.add("Host", *host);
  if (referer) headers.add("Referer", *referer);
  return ControlPlane::referer_or_inner(headers, kFallback, strip_page);
}

struct RefererCase {
  std::optional<std::string> referer;
  std::string kept;      // strip_page false
  std::string stripped;  // strip_page true
};

class RefererTargetTest : public ::testing::TestWithParam<RefererCase> {};

TEST_P(RefererTargetTest, GivesThePathAndQueryOfAPageOfThisHost) {
  const auto& c = GetParam();
  EXPECT_EQ(target_for(c.referer, false), c.kept);
  EXPECT_EQ(target_for(c.referer, true), c.stripped);
}

const std::string kPage = "http://dash.local:8000";

INSTANTIATE_TEST_SUITE_P(
    Referers, RefererTargetTest,
    ::testing::Values(
        RefererCase{std::nullopt, "/failed-jobs", "/failed-jobs"},
        RefererCase{kPage + "/failed-jobs?page=3&class_name=MyJob", "/failed-jobs?page=3&class_name=MyJob",
                    "/failed-jobs?class_name=MyJob"},
        RefererCase{kPage + "/failed-jobs?page=2", "/failed-jobs?page=2", "/failed-jobs"},
        RefererCase{kPage + "/failed-jobs?", "/failed-jobs?", "/failed-jobs"},
        RefererCase{kPage + "/failed-jobs?queue_name=a%20b&page=2&page=5",
                    "/failed-jobs?queue_name=a%20b&page=2&page=5", "/failed-jobs?queue_name=a+b"},
        RefererCase{kPage + "/x?x=~&flag&Page=1&y=page", "/x?x=~&flag&Page=1&y=page", "/x?x=%7E&flag=&Page=1&y=page"},
        RefererCase{kPage, "/", "/"},
        RefererCase{kPage + "/blocked-jobs#row-4", "/blocked-jobs", "/blocked-jobs"},
        RefererCase{kPage + "/admin/jobs/failed-jobs?page=2", "/admin/jobs/failed-jobs?page=2",
                    "/admin/jobs/failed-jobs"},
        // What a browser's parser makes of a path and a query.
        RefererCase{kPage + "/a/../failed-jobs/./x/%2e%2E/y", "/failed-jobs/y", "/failed-jobs/y"},
        RefererCase{"HTTP://Dash.Local:8000\\failed-jobs\\x", "/failed-jobs/x", "/failed-jobs/x"},
        RefererCase{kPage + "/a b/<c>?q=it's \"x\"", "/a%20b/%3Cc%3E?q=it%27s%20%22x%22",
                    "/a%20b/%3Cc%3E?q=it%27s+%22x%22"},
        RefererCase{"  http://user:secret@dash.local:8000/failed-jobs  ", "/failed-jobs", "/failed-jobs"},
        // Fallbacks: relative, not ASCII, a path that reads as another host.
        RefererCase{"/failed-jobs?page=2", "/failed-jobs", "/failed-jobs"},
        RefererCase{kPage + "/caf\xc3\xa9", "/failed-jobs", "/failed-jobs"},
        RefererCase{kPage + "//evil.example/x", "/failed-jobs", "/failed-jobs"},
        RefererCase{kPage + "/x\n", "/failed-jobs", "/failed-jobs"},
        // Fallbacks: another origin is never followed.
        RefererCase{"http://evil.example/failed-jobs", "/failed-jobs", "/failed-jobs"},
        RefererCase{"http://dash.local:8001/failed-jobs", "/failed-jobs", "/failed-jobs"},
        RefererCase{"http://dash.local.evil.example:8000/x", "/failed-jobs", "/failed-jobs"},
        RefererCase{"http://evil.example/@dash.local:8000/x", "/failed-jobs", "/failed-jobs"},
        RefererCase{"javascript:alert(1)//dash.local:8000/x", "/failed-jobs", "/failed-jobs"},
        RefererCase{"ftp://dash.local:8000/x", "/failed-jobs", "/failed-jobs"},
        RefererCase{"http://dash.local:99999/x", "/failed-jobs", "/failed-jobs"},
        RefererCase{"http:///x", "/failed-jobs", "/failed-jobs"}));

TEST(RefererTarget, DefaultPortsAndTheHostHeaderDecideTheOrigin) {
  EXPECT_EQ(target_for("http://dash.local:80/queues", false, "dash.local"), "/queues");
  EXPECT_EQ(target_for("https://dash.local/queues", false, "DASH.local:443"), "/queues");
  EXPECT_EQ(target_for("http://[::1]:8000/queues", false, "[::1]:8000"), "/queues");
  EXPECT_EQ(target_for("http://dash.local:8000/queues", false, std::nullopt), kFallback);
}

TEST(RedirectBack, AnswersSeeOtherWithTheTargetAlone) {
  const auto response = ControlPlane::redirect_back("/failed-jobs?class_name=a+b\tc");
  EXPECT_EQ(response.status, 303u);
  ASSERT_EQ(response.headers.entries().size(), 1u);
  EXPECT_EQ(response.headers.get("Location"), "/failed-jobs?class_name=a+b\tc");
  EXPECT_EQ(response.body, "");
}

TEST(RedirectBack, RefusesATargetThatIsNoHeaderValue) {
  for (const std::string& target :
       {std::string("/x\ny"), std::string("/x\0y", 4), std::string("/x\x7fy"), std::string("/x\ry")}) {
    const auto response = ControlPlane::redirect_back(target);
    EXPECT_EQ(response.status, 400u);
    EXPECT_TRUE(response.headers.empty());
    EXPECT_EQ(response.body, "");
  }
}

}  // namespace
}  // namespace tavrin::control_plane
