/*
 * Drives the logging macros through LogCapture, which installs a filter and an output style and
 * collects the formatted lines. The tests check that filtered calls evaluate and format nothing,
 * and that a throwing formatter is logged instead of escaping. They also check that one call site
 * follows each filter replacement, that events carry level, target, fields and source line, and
 * that nested captures restore the outer one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "logging/capture.hpp"
#include "logging/log.hpp"

namespace {

// Counts its formatting and then refuses it.
struct Explosive {
  // Counts calls to the formatter before it throws, so a test can tell whether formatting ran.
  int* formatted;
};

}  // namespace

// Inherits parse from the string_view formatter so "{}" is accepted. format always counts the call
// and then throws.
template <>
struct fmt::formatter<Explosive> : fmt::formatter<std::string_view> {
  auto format(const Explosive& value, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    ++*value.formatted;
    throw std::runtime_error("boom");
  }
};

namespace tavrin::logging {
namespace {

// Debug and Trace are below the info limit. Neither the field() argument nor the formatter may
// run, and the span comes back as none.
TEST(LogMacrosTest, FilteredCallFormatsAndEvaluatesNothing) {
  LogCapture capture(*Filter::parse("info"));
  int formatted = 0;
  int evaluated = 0;
  auto field = [&evaluated] { return ++evaluated; };
  TAVRIN_LOG_DEBUG("tavrin::worker", "value {}", Explosive{&formatted});
  TAVRIN_LOG_EVENT(Trace, "tavrin::worker", ("n", field()), "value {}", Explosive{&formatted});
  auto span = TAVRIN_SPAN(Debug, "tavrin::worker", "runner", ("n", field()));
  EXPECT_TRUE(span.is_none());
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(capture.lines().empty());
}

// The formatter runs once. Its exception text ends up in a placeholder message, and the line is
// still written.
TEST(LogMacrosTest, UnformattableMessageIsLoggedNotThrown) {
  LogCapture capture(*Filter::parse("info"));
  int formatted = 0;
  TAVRIN_LOG_WARN("tavrin::worker", "value {}", Explosive{&formatted});
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].ends_with("<message not formatted: boom>")) << capture.lines()[0];
}

// The same debug call site passes only under "tavrin::worker=debug" and "debug", so its decision
// changes with each replace_filter.
TEST(LogMacrosTest, CallSiteFollowsFilterReplacement) {
  LogCapture capture(*Filter::parse("info"));
  for (const char* directives : {"info", "tavrin::worker=debug", "warn,tavrin::worker=info", "debug"}) {
    replace_filter(*Filter::parse(directives));
    TAVRIN_LOG_DEBUG("tavrin::worker", "under {}", directives);
  }
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("under tavrin::worker=debug"));
  EXPECT_TRUE(lines[1].ends_with("under debug"));
}

TEST(LogMacrosTest, EventCarriesLevelTargetLineAndFields) {
  // Field lists alternate names and values. The empty optional key is dropped, and "mail q" is
  // quoted because of its space.
  LogCapture capture(*Filter::parse("info"), {Format::Logfmt, false});
  const std::optional<std::string> key;
  TAVRIN_LOG_EVENT(Error, "tavrin::worker", ("job_id", 12, "queue", "mail q", "concurrency_key", key), "{} failed", "job");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].ends_with(
      R"( level=error target=tavrin::worker message="job failed" job_id=12 queue="mail q")"))
      << capture.lines()[0];

  LogCapture json(*Filter::parse("info"), {Format::Json, false});
  // The macro sits on the next line, so __LINE__ + 1 must equal the line_number in the JSON
  // output.
  const int line = __LINE__ + 1;
  TAVRIN_LOG_EVENT(Error, "tavrin::worker", (), "again");
  ASSERT_EQ(json.lines().size(), 1u);
  EXPECT_NE(json.lines()[0].find(fmt::format(R"("line_number":{})", line)), std::string::npos) << json.lines()[0];
}

// While the inner debug capture lives, lines go to it. Once it is destroyed, the outer info filter
// and line list are back, so only "outer" reaches them.
TEST(LogMacrosTest, CapturesNestAndRestore) {
  LogCapture outer(*Filter::parse("info"));
  {
    LogCapture inner(*Filter::parse("debug"));
    TAVRIN_LOG_DEBUG("tavrin::worker", "inner");
    EXPECT_EQ(inner.lines().size(), 1u);
  }
  TAVRIN_LOG_DEBUG("tavrin::worker", "outer, filtered");
  TAVRIN_LOG_INFO("tavrin::worker", "outer");
  ASSERT_EQ(outer.lines().size(), 1u);
  EXPECT_TRUE(outer.lines()[0].ends_with("outer"));
}

}  // namespace
}  // namespace tavrin::logging
