/*
 * Tests retry under a RetryPolicy built from attempts, pause, retryable, on_failure and sleep.
 * Each case scripts what every attempt does, and the policy records pauses and failure reports
 * instead of waiting. The test then compares the whole sequence of calls, sleeps, reports and the
 * exception that escapes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/retry.hpp"

namespace tavrin::utils {
namespace {

using namespace std::chrono_literals;

struct Failure {
  int code;
};

// An attempts value of nullopt means no limit.
struct RetryCase {
  const char* name;
  std::optional<int> attempts;
  // What each attempt does: a code > 0 throws Failure{code}, 0 returns.
  std::vector<int> script;
  int calls;
  std::vector<RetryPause> pauses;
  std::vector<std::string> reports;  // "{code} {failures}" and " last" for the final one
  std::optional<int> thrown;         // the Failure code that passes on
};

// Code 9 is never retried; every other code is.
TEST(RetryTest, FollowsThePolicy) {
  const RetryCase cases[] = {
      {"first attempt returns", 3, {0}, 1, {}, {}, std::nullopt},
      {"returns after two failures", 3, {1, 2, 0}, 3, {10ms, 20ms}, {"1 1", "2 2"}, std::nullopt},
      {"budget spent", 3, {1, 2, 3}, 3, {10ms, 20ms}, {"1 1", "2 2", "3 3 last"}, 3},
      {"a single attempt never pauses", 1, {4}, 1, {}, {"4 1 last"}, 4},
      {"refused error passes on at once", 3, {1, 9}, 2, {10ms}, {"1 1"}, 9},
      {"no limit goes on until it returns", std::nullopt, {1, 1, 1, 1, 0}, 5, {10ms, 20ms, 30ms, 40ms},
       {"1 1", "1 2", "1 3", "1 4"}, std::nullopt},
      {"no limit stops at a refused error", std::nullopt, {1, 9}, 2, {10ms}, {"1 1"}, 9},
  };
  for (const RetryCase& c : cases) {
    std::vector<RetryPause> pauses;
    std::vector<std::string> reports;
    // pause grows by 10ms per failure, so after failures 1 to 4 the sleeps are 10, 20, 30 and
    // 40ms. The last allowed failure is reported with last set and no sleep follows it. A refused
    // code is neither reported nor paused for.
    const RetryPolicy<Failure> policy{
        .attempts = c.attempts,
        .pause = [](int failures) { return failures * 10ms; },
        .retryable = [](const Failure& failure) { return failure.code != 9; },
        .on_failure =
            [&reports](const Failure& failure, int failures, bool last) {
              reports.push_back(std::to_string(failure.code) + " " + std::to_string(failures) + (last ? " last" : ""));
            },
        .sleep = [&pauses](RetryPause pause) { pauses.push_back(pause); },
    };
    int calls = 0;
    std::optional<int> thrown;
    try {
      const int result = retry(policy, [&] {
        // at() throws if retry calls the operation more often than the script allows, and that
        // fails the test.
        const int step = c.script.at(static_cast<std::size_t>(calls++));
        if (step > 0) throw Failure{step};
        return 42;
      });
      EXPECT_EQ(result, 42) << c.name;
    } catch (const Failure& failure) {
      thrown = failure.code;
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
    EXPECT_EQ(reports, c.reports) << c.name;
    EXPECT_EQ(thrown, c.thrown) << c.name;
  }
}

// Only Failure goes through the policy: a std::logic_error ends after one call, with no report and
// no sleep.
TEST(RetryTest, OtherExceptionsPassOnUntouched) {
  int calls = 0;
  bool reported = false;
  const RetryPolicy<Failure> policy{
      .attempts = 3,
      .pause = [](int) { return 1ms; },
      .on_failure = [&reported](const Failure&, int, bool) { reported = true; },
      .sleep = [](RetryPause) { FAIL() << "paused"; },
  };
  EXPECT_THROW(retry(policy,
                     [&] {
                       ++calls;
                       throw std::logic_error("bug");
                     }),
               std::logic_error);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(reported);
}

// With only attempts and pause set, a Failure is still retried, and the default sleep waits the
// 1ms pause.
TEST(RetryTest, VoidOperationsAndTheRealSleep) {
  int calls = 0;
  const RetryPolicy<Failure> policy{.attempts = 2, .pause = [](int) { return 1ms; }};
  retry(policy, [&] {
    if (++calls == 1) throw Failure{1};
  });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tavrin::utils
