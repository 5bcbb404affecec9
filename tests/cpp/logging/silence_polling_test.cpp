/*
 * Checks that when the SILENCE_POLLING switch is on, events on targets that begin with the text of
 * "tavrin::db" are dropped while a span named exactly "polling" is anywhere in the current span
 * stack, and that db spans made there come back empty. The fixture saves the switch when it is
 * built and restores it when it is destroyed, so each test can store its own value. The
 * parameterised test builds a span stack from a list, logs one trace event under a chosen target
 * and counts the captured lines. The other tests check that the switch is read on every log call,
 * and that a filter rejecting the polling span turns the silencing off.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/capture.hpp"
#include "logging/log.hpp"

namespace tavrin::logging {
namespace {

// Used only for comparison in the helpers below; the macros themselves still get the literal
// spelled out.
constexpr const char* kDb = "tavrin::db";
constexpr const char* kWorker = "tavrin::worker";

class SilencePollingTest : public ::testing::Test {
 protected:
  // The switch is shared global state, so without this restore a test that stores true would
  // silence events in every later test.
  ~SilencePollingTest() override { SILENCE_POLLING.store(saved_); }

  // A default member initialiser runs before the test body, so this captures the value before any
  // test stores a new one.
  bool saved_ = SILENCE_POLLING.load();
};

// The macros need literal targets, so each target the tests use gets its own call site.
Span open_span(std::string_view target, const char* name) {
  // Any target other than kDb gets a worker span, which is all the cases ask for.
  if (target == kDb) return TAVRIN_SPAN(Info, "tavrin::db", name, ());
  return TAVRIN_SPAN(Info, "tavrin::worker", name, ());
}

// "tavrin::dbx" begins with the db target's text while "tavrin::d" is shorter than it, so these
// two sites probe where the prefix match starts and stops.
void log_statement(std::string_view target) {
  if (target == kDb) {
    TAVRIN_LOG_TRACE("tavrin::db", "statement");
  } else if (target == "tavrin::dbx") {
    TAVRIN_LOG_TRACE("tavrin::dbx", "statement");
  } else if (target == "tavrin::d") {
    TAVRIN_LOG_TRACE("tavrin::d", "statement");
  } else {
    TAVRIN_LOG_TRACE("tavrin::worker", "statement");
  }
}

struct SpanSpec {
  const char* target;
  const char* name;
};

// `silence` is the value stored into the switch; `written` says whether exactly one line, rather
// than none, is expected.
struct PollingCase {
  const char* description;
  std::vector<SpanSpec> spans;  // outermost first
  const char* event_target;
  bool silence;
  bool written;
};

// Lets gtest name a failing case by its description instead of dumping the struct's bytes.
void PrintTo(const PollingCase& c, std::ostream* os) { *os << c.description; }

class SilencePollingCaseTest : public SilencePollingTest, public ::testing::WithParamInterface<PollingCase> {};

TEST_P(SilencePollingCaseTest, DropsOnlyDatabaseEventsInsidePolling) {
  const auto& c = GetParam();
  SILENCE_POLLING.store(c.silence);
  // A "trace" filter admits every level, so the switch is the only thing that can remove the
  // event.
  LogCapture capture(*Filter::parse("trace"));
  {
    // Spans and guards are kept alive together; each span is created after the previous one is
    // entered, so it is opened inside it.
    std::vector<Span> spans;
    std::vector<Entered> entered;
    for (const auto& span_case : c.spans) {
      spans.push_back(open_span(span_case.target, span_case.name));
      // Entering before the next loop iteration makes this span current when the next one is
      // created.
      entered.push_back(spans.back().enter());
    }
    // After logging, the guards are popped from the back, leaving spans innermost first, the
    // reverse of how they were entered.
    log_statement(c.event_target);
    while (!entered.empty()) entered.pop_back();
  }
  // One line when the event got through, none when it was silenced.
  EXPECT_EQ(capture.lines().size(), c.written ? 1u : 0u) << c.description;
}

// Name matching is exact and case-sensitive ("polling2" and "Polling" let the event through),
// depth below polling does not matter, and who opened the polling span does not matter;
// "tavrin::dbx" is silenced because its text starts with "tavrin::db", while "tavrin::d" is too
// short to match.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilencePollingCaseTest,
    ::testing::Values(
        PollingCase{"db event in polling", {{kWorker, "polling"}}, kDb, true, false},
        PollingCase{"db event outside spans", {}, kDb, true, true},
        PollingCase{"db event in another span", {{kWorker, "runner"}}, kDb, true, true},
        PollingCase{"own target in polling", {{kWorker, "polling"}}, kWorker, true, true},
        PollingCase{"switch off", {{kWorker, "polling"}}, kDb, false, true},
        PollingCase{"similar name", {{kWorker, "polling2"}}, kDb, true, true},
        PollingCase{"other letter case", {{kWorker, "Polling"}}, kDb, true, true},
        PollingCase{"two spans below polling", {{kWorker, "polling"}, {kWorker, "runner"}, {kWorker, "claim"}}, kDb,
                    true, false},
        PollingCase{"polling opened by the db layer", {{kDb, "polling"}}, kDb, true, false},
        PollingCase{"inside a hidden db span", {{kWorker, "polling"}, {kDb, "query"}}, kDb, true, false},
        PollingCase{"plain text prefix", {{kWorker, "polling"}}, "tavrin::dbx", true, false},
        PollingCase{"target shorter than the prefix", {{kWorker, "polling"}}, "tavrin::d", true, true}));

TEST_F(SilencePollingTest, DatabaseSpansInsidePollingAreHidden) {
  SILENCE_POLLING.store(true);
  LogCapture capture(*Filter::parse("trace"));
  auto polling = TAVRIN_SPAN(Info, "tavrin::worker", "polling", ());
  auto in_polling = polling.enter();
  // Created on the db target inside polling, so it comes back as a none span; entering it still
  // works but adds nothing to the prefix.
  auto query = TAVRIN_SPAN(Debug, "tavrin::db", "query", ());
  EXPECT_TRUE(query.is_none());
  auto in_query = query.enter();
  TAVRIN_LOG_INFO("tavrin::worker", "claimed");
  ASSERT_EQ(capture.lines().size(), 1u);
  // The prefix shows only " polling: ", proving the hidden query span left no trace in the
  // worker's line.
  EXPECT_NE(capture.lines()[0].find(" polling: tavrin::worker: "), std::string::npos) << capture.lines()[0];
}

// One call site is hit four times with the switch flipping; true, false, true, false lets only the
// two false passes through, giving 2 lines.
TEST_F(SilencePollingTest, SwitchTakesEffectAtTheSameCallSite) {
  LogCapture capture(*Filter::parse("trace"));
  auto polling = TAVRIN_SPAN(Info, "tavrin::worker", "polling", ());
  auto entered = polling.enter();
  for (const bool silence : {true, false, true, false}) {
    SILENCE_POLLING.store(silence);
    TAVRIN_LOG_TRACE("tavrin::db", "silenced={}", silence);
  }
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST_F(SilencePollingTest, LevelFilterThatRejectsPollingSpansLeavesDatabaseEventsVisible) {
  SILENCE_POLLING.store(true);
  // Only tavrin::db is admitted, so the Info polling span on the worker target is rejected and is
  // none.
  LogCapture capture(*Filter::parse("tavrin::db=trace"));
  auto polling = TAVRIN_SPAN(Info, "tavrin::worker", "polling", ());
  // A none span cannot silence anything, so the db event below is written.
  EXPECT_TRUE(polling.is_none());
  auto entered = polling.enter();
  TAVRIN_LOG_TRACE("tavrin::db", "statement");
  EXPECT_EQ(capture.lines().size(), 1u);
}

}  // namespace
}  // namespace tavrin::logging
