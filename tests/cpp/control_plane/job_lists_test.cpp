// The arithmetic and texts of the job list pages, and the job details page's
// reading of failure records and argument documents.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "control_plane/control_plane.hpp"
#include "control_plane/list_page.hpp"
#include "control_plane/models.hpp"

namespace tavrin::control_plane {
namespace {

// Under 60 s only seconds are shown. Under an hour, minutes and seconds. From an hour up, hours
// and minutes, so 90061 s (25 h 1 m 1 s) drops the last second. A negative value stays in seconds.
TEST(JobListDurationText, UsesTheLargestUnitThatFits) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {59, "59s"}, {60, "1m 0s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {90061, "25h 1m"}, {-5, "-5s"}, {0, "0s"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(list_page::duration_text(seconds), text) << seconds;
}

// whole_seconds(a, b) is a − b cut toward zero: 1.9 s gives 1, −0.5 s gives 0 and −1.5 s gives −1.
// "overdue" comes only when the instant is not after now, so a 0.4 s lead still shows "in 0s".
TEST(JobListDurationText, DropsTheFractionTowardZero) {
  using std::chrono::milliseconds;
  const db::Timestamp t0{};
  EXPECT_EQ(list_page::whole_seconds(t0 + milliseconds(1900), t0), 1);
  EXPECT_EQ(list_page::whole_seconds(t0, t0 + milliseconds(500)), 0);
  EXPECT_EQ(list_page::whole_seconds(t0, t0 + milliseconds(1500)), -1);
  EXPECT_EQ(list_page::time_until(t0 + std::chrono::seconds(90), t0), "in 1m 30s");
  EXPECT_EQ(list_page::time_until(t0 + milliseconds(400), t0), "in 0s");
  EXPECT_EQ(list_page::time_until(t0, t0), "overdue");
  EXPECT_EQ(list_page::time_until(t0 - std::chrono::seconds(10), t0), "overdue");
}

// The count divided by 10, rounded up, with 1 page as the floor even for no rows, so 25 gives 3
// and 0 gives 1.
TEST(JobListPages, CountsAtLeastOnePage) {
  const std::pair<std::int64_t, std::uint64_t> cases[] = {{0, 1}, {1, 1}, {10, 1}, {11, 2}, {25, 3}, {30, 3}};
  for (const auto& [count, pages] : cases) EXPECT_EQ(list_page::total_pages(count, 10), pages) << count;
}

// The offset is (page − 1) × per page, so page 3 gives 20. The third argument is added to the
// limit, giving 11. For the largest page the offset is capped at the int64 maximum instead of
// wrapping.
TEST(JobListPages, WindowsStayInsideTheSignedRange) {
  EXPECT_EQ(list_page::window_of(1, 10).offset, 0u);
  EXPECT_EQ(list_page::window_of(3, 10).offset, 20u);
  EXPECT_EQ(list_page::window_of(1, 10, 1).limit, 11u);
  const auto far = list_page::window_of(std::numeric_limits<std::uint64_t>::max(), 10);
  EXPECT_EQ(far.offset, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// The location uses the page passed in (3), not pagination.page (9). The status is left out, while
// the empty queue_name is kept. The class name is form-encoded: a space becomes "+" and é becomes
// its UTF-8 bytes %C3%A9.
TEST(JobListPages, RedirectCarriesOnlyTheFiltersFormEncoded) {
  models::Pagination pagination;
  pagination.page = 9;
  pagination.class_name = "Mailer Job/&=%é";
  pagination.queue_name = "";
  pagination.status = "x";
  const http::Response response = list_page::redirect_to_last_page("/admin", "failed-jobs", 3, pagination);
  EXPECT_EQ(response.status, 303u);
  EXPECT_EQ(response.headers.get("location"),
            "/admin/failed-jobs?page=3&class_name=Mailer+Job%2F%26%3D%25%C3%A9&queue_name=");
  EXPECT_TRUE(response.body.empty());
}

// stored is the error text kept on the job, error is the text expected after parsing, and
// backtrace is the expected backtrace.
struct ErrorCase {
  std::optional<std::string> stored;
  std::optional<std::string> error;
  std::string backtrace;  // "old" when left as it was
};

// A JSON error becomes "class: message", with ": " even when the message is missing. Both fields
// empty, text that is not JSON, an empty string and null all keep the stored value. A backtrace
// array of strings is joined by newlines, a single string is used as it is, and any other array
// leaves the old value.
TEST(JobDetailsErrorFields, ShowsClassAndMessageWithTheBacktraceLines) {
  const ErrorCase cases[] = {
      {R"({"exception_class":"KeyError","message":"'id'","backtrace":["a.py:1","b.py:2"]})", "KeyError: 'id'",
       "a.py:1\nb.py:2"},
      {R"({"message":"boom"})", "boom", "old"},
      {R"({"exception_class":"ValueError"})", "ValueError: ", "old"},
      {R"({"exception_class":"","message":""})", R"({"exception_class":"","message":""})", "old"},
      {R"({"message":"m","backtrace":[1,2]})", "m", "old"},
      {R"({"message":"m","backtrace":"one text"})", "m", "one text"},
      {"not json", "not json", "old"},
      {"", "", "old"},
      {std::nullopt, std::nullopt, "old"},
  };
  for (const auto& c : cases) {
    models::JobDetailsInfo job;
    job.error = c.stored;
    job.backtrace = "old";
    job.execution_history = {{1, "t", "failed", R"({"exception_class":"E","message":"m"})"}};
    ControlPlane::parse_error_fields(job);
    EXPECT_EQ(job.error, c.error) << c.stored.value_or("(none)");
    EXPECT_EQ(job.backtrace, c.backtrace) << c.stored.value_or("(none)");
    // History entries are reformatted only when the job's own error is present and not empty.
    const bool looked_at_history = c.stored && !c.stored->empty();
    EXPECT_EQ(job.execution_history[0].error,
              looked_at_history ? "E: m" : R"({"exception_class":"E","message":"m"})");
  }
}

// Valid JSON is printed with members in name order and a two-space indent, and whitespace around
// it is ignored. Input that does not parse, including text trailing after the JSON, comes back
// unchanged. 5000000000 lies beyond 32 bits and is printed exactly.
TEST(JobDetailsArguments, PrintsJsonIndentedWithMembersInNameOrder) {
  EXPECT_EQ(ControlPlane::parse_arguments(R"({"b":1,"a":{"d":[],"c":{}}})"),
            "{\n  \"a\": {\n    \"c\": {},\n    \"d\": []\n  },\n  \"b\": 1\n}");
  EXPECT_EQ(ControlPlane::parse_arguments("  [1, \"x\"] "), "[\n  1,\n  \"x\"\n]");
  EXPECT_EQ(ControlPlane::parse_arguments("not json {"), "not json {");
  EXPECT_EQ(ControlPlane::parse_arguments("{} trailing"), "{} trailing");
  EXPECT_EQ(ControlPlane::parse_arguments(R"({"big":5000000000})"), "{\n  \"big\": 5000000000\n}");
}

}  // namespace
}  // namespace tavrin::control_plane
