/*
 * Checks how entered spans shape the prefix of each log line: names are joined by ':' outermost
 * first, fields go in braces, and an empty optional field prints nothing. A guard restores the
 * span that was current before it, and a span's parent is fixed when the span is created, not
 * where it is entered. SpanContext::current() carries the current span to another thread, and
 * entering an empty context hides the thread's spans for as long as the guard lives.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "logging/capture.hpp"
#include "logging/log.hpp"

namespace tavrin::logging {
namespace {

// Copies the lines and gives an empty string when nothing was captured, so a later find fails
// instead of reading past an empty vector.
std::string last_line(const LogCapture& capture) {
  const auto lines = capture.lines();
  return lines.empty() ? std::string() : lines.back();
}

TEST(SpanTest, GuardsNestAndRestore) {
  LogCapture capture(*Filter::parse("info"));
  {
    auto outer = TAVRIN_SPAN(Info, "tavrin::worker", "outer", ("tid", "w-1"));
    auto in_outer = outer.enter();
    {
      // The field holds an empty optional; the expected prefix "outer{tid=w-1}:inner" shows it
      // adds no braces at all.
      auto inner = TAVRIN_SPAN(Info, "tavrin::worker", "inner", ("pid", std::optional<int>{}));
      auto in_inner = inner.enter();
      TAVRIN_LOG_INFO("tavrin::worker", "deep");
      EXPECT_NE(last_line(capture).find(" outer{tid=w-1}:inner: tavrin::worker: "), std::string::npos);
    }
    TAVRIN_LOG_INFO("tavrin::worker", "shallow");
    // The inner guard has been destroyed, so outer is current again.
    EXPECT_NE(last_line(capture).find(" outer{tid=w-1}: tavrin::worker: "), std::string::npos);
  }
  TAVRIN_LOG_INFO("tavrin::worker", "none");
  // With no span, the level is followed directly by the target.
  EXPECT_NE(last_line(capture).find(" INFO tavrin::worker: "), std::string::npos);
}

TEST(SpanTest, ParentIsTheSpanCurrentAtCreation) {
  LogCapture capture(*Filter::parse("info"));
  auto outer = TAVRIN_SPAN(Info, "tavrin::worker", "outer", ());
  auto in_outer = outer.enter();
  auto child = TAVRIN_SPAN(Info, "tavrin::worker", "child", ());
  // The new thread has no span of its own, yet the line shows outer:child because child recorded
  // outer as its parent when it was created.
  std::thread([&child] {
    auto entered = child.enter();
    TAVRIN_LOG_INFO("tavrin::worker", "elsewhere");
  }).join();
  EXPECT_NE(last_line(capture).find(" outer:child: "), std::string::npos) << last_line(capture);
}

TEST(SpanTest, ContextTravelsToAnotherThread) {
  LogCapture capture(*Filter::parse("info"));
  auto request = TAVRIN_SPAN(Info, "tavrin::web", "request", ("method", "GET"));
  auto entered = request.enter();
  // Captures the request span while it is entered on this thread.
  const auto context = SpanContext::current();
  std::thread([&context] {
    // A new thread starts with no current span, so "before" carries no request prefix.
    TAVRIN_LOG_INFO("tavrin::worker", "before");
    auto in_context = context.enter();
    TAVRIN_LOG_INFO("tavrin::worker", "inside");
  }).join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("request"), std::string::npos);
  EXPECT_NE(lines[1].find(" request{method=GET}: "), std::string::npos) << lines[1];
}

TEST(SpanTest, EnteringAnEmptyContextLeavesNoSpan) {
  LogCapture capture(*Filter::parse("info"));
  SpanContext empty;
  // current() on a fresh thread with no span gives an empty context, copied back through the
  // assignment.
  std::thread([&empty] { empty = SpanContext::current(); }).join();
  auto runner = TAVRIN_SPAN(Info, "tavrin::worker", "runner", ());
  auto in_runner = runner.enter();
  {
    // Entering the empty context hides runner for this guard's lifetime only; "back" shows runner
    // once the guard is gone.
    auto entered = empty.enter();
    TAVRIN_LOG_INFO("tavrin::worker", "detached");
  }
  TAVRIN_LOG_INFO("tavrin::worker", "back");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("runner"), std::string::npos);
  EXPECT_NE(lines[1].find(" runner: "), std::string::npos);
}

}  // namespace
}  // namespace tavrin::logging
