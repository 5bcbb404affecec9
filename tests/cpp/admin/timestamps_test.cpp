// Seconds since the epoch as an operator passes them, and the clean-up cut-off.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "admin/timestamps.hpp"
#include "error/error.hpp"

namespace tavrin::admin {
namespace {

// The result is dereferenced without a check, so every text passed here must parse.
db::Timestamp at(std::string_view text) { return *db::parse_timestamp(text); }

// Returns the message of the thrown InvalidArgument error. Another TavrinError kind fails the kind
// check but still returns its message. If nothing is thrown, a failure is recorded and the result
// is empty.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::InvalidArgument);
    return error.message();
  }
  ADD_FAILURE() << "nothing was refused";
  return {};
}

TEST(OperatorTimestamps, SecondsBecomeDateTimesWithTheWholeSecondsFloored) {
  const struct {
    double seconds;
    const char* expected;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {1.25, "1970-01-01 00:00:01.25"},
      {-1.5, "1969-12-31 23:59:58.5"},
      {-0.25, "1969-12-31 23:59:59.75"},
      {1700000000, "2023-11-14 22:13:20"},
  };
  // The whole seconds are floored and the remainder is kept as a fraction: -1.5 floors to -2
  // (23:59:58) with 0.5 s left over, which gives 23:59:58.5.
  for (const auto& c : cases) EXPECT_EQ(parse_optional_timestamp("since", c.seconds), at(c.expected)) << c.seconds;
  // No value gives no timestamp, not an error.
  EXPECT_EQ(parse_optional_timestamp("since", std::nullopt), std::nullopt);
}

TEST(OperatorTimestamps, UnusableSecondsAreRefusedNamingTheArgument) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double seconds;
    const char* message;
  } cases[] = {
      {"since", std::nan(""), "since cannot be NaN"},
      {"until", -inf, "until cannot be infinite"},
      {"until", inf, "until cannot be infinite"},
      {"since", 1e20, "since: timestamp 100000000000000000000 is out of range"},
      {"since", -9e12, "since: timestamp -9000000000000 is out of range"},
      {"until", 8210266876800.5, "until: timestamp 8210266876800.5 is out of range"},
  };
  // NaN and the infinities are refused under the name of the argument. Finite values out of range
  // print the number in full after the name.
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { parse_optional_timestamp(c.name, c.seconds); }), c.message) << c.seconds;
  // These are the edges: 8210266876799 passes where 8210266876800.5 was refused, and
  // -8334601228800 is still accepted at the low end.
  EXPECT_NO_THROW(parse_optional_timestamp("until", 8210266876799.0));
  EXPECT_NO_THROW(parse_optional_timestamp("since", -8334601228800.0));
}

TEST(OperatorTimestamps, ARestThatRoundsToAWholeSecondStaysInTheSecondBefore) {
  // -5e-17 lies a hair below 0: the floor is -1 (23:59:59) and the rest rounds to 1 s.
  EXPECT_EQ(parse_optional_timestamp("since", -5e-17), at("1969-12-31 23:59:59.999999"));
  // The same holds at -1: just below it the floor is -2, and the near-whole remainder is held at
  // 58.999999 instead of rolling over into second 59.
  EXPECT_EQ(parse_optional_timestamp("since", std::nextafter(-1.0, -2.0)), at("1969-12-31 23:59:58.999999"));
}

TEST(CleanupThreshold, AGivenCutOffIsFlooredLikeEveryOtherBound) {
  const auto now = at("2026-01-01 00:00:00");
  // A given cut-off ignores the duration and is floored the same way: -1.5 becomes 23:59:58.5 on
  // the day before the epoch.
  EXPECT_EQ(cleanup_threshold(-1.5, Duration::seconds(60), now), at("1969-12-31 23:59:58.5"));
  EXPECT_EQ(cleanup_threshold(0.0, Duration::seconds(60), now), at("1970-01-01 00:00:00"));
  // Refusals name finished_before, but out of range the message starts with Invalid timestamp
  // instead.
  EXPECT_EQ(refusal([&] { cleanup_threshold(std::nan(""), {}, now); }), "finished_before cannot be NaN");
  EXPECT_EQ(refusal([&] { cleanup_threshold(-HUGE_VAL, {}, now); }), "finished_before cannot be infinite");
  EXPECT_EQ(refusal([&] { cleanup_threshold(1e20, {}, now); }),
            "Invalid timestamp: 100000000000000000000 is out of range");
}

TEST(CleanupThreshold, WithoutACutOffTheSettingReachesBackFromNow) {
  const auto now = at("2026-01-01 00:00:00");
  // With no cut-off the result is now minus the setting: 1,209,600 s is 14 days, so 2026-01-01
  // goes back to 2025-12-18.
  EXPECT_EQ(cleanup_threshold(std::nullopt, Duration::seconds(1'209'600), now), at("2025-12-18 00:00:00"));
  // Duration{1, 500'000'000} is 1.5 s, so the result lands at 23:59:58.5 on the day before.
  EXPECT_EQ(cleanup_threshold(std::nullopt, Duration{1, 500'000'000}, now), at("2025-12-31 23:59:58.5"));
  // A duration too large to subtract is refused under the name of the setting.
  const auto too_long = refusal([&] { cleanup_threshold(std::nullopt, Duration::seconds(9'223'372'036'854'776), now); });
  EXPECT_EQ(too_long.rfind("Invalid clear_finished_jobs_after duration: ", 0), 0u) << too_long;
  // A duration that fits, but whose result reaches back past the accepted range, is refused the
  // same way.
  const auto too_early = refusal([&] { cleanup_threshold(std::nullopt, Duration::seconds(9'000'000'000'000), now); });
  EXPECT_EQ(too_early.rfind("Invalid clear_finished_jobs_after duration: ", 0), 0u) << too_early;
}

}  // namespace
}  // namespace tavrin::admin
