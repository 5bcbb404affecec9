// The constructor's own options: keyword-or-environment texts, explicitness
// of worker and dispatcher settings, and seconds from the queue file.
#include <gtest/gtest.h>
#include "error/error.hpp"

#include <cmath>
#include <limits>

#include "context/settings_test_support.hpp"
#include "client/client_options.hpp"

namespace tavrin::client {
namespace {

using namespace context::test;

// config_env_key puts TAVRIN_ in front and upper-cases ASCII letters only. Digits, '-', '.' and
// bytes above 0x7f pass through unchanged, so "Db-Max.2" becomes "TAVRIN_DB-MAX.2".
TEST(ConfigEnvKeyTest, UpperCasesAsciiLettersOnly) {
  EXPECT_EQ(config_env_key("worker_threads"), "TAVRIN_WORKER_THREADS");
  EXPECT_EQ(config_env_key("Db-Max.2"), "TAVRIN_DB-MAX.2");
  EXPECT_EQ(config_env_key("\xc3\xa9t\xc3\xa9"), "TAVRIN_\xc3\xa9T\xc3\xa9");
}

// A text keyword wins over the environment. Without the keyword, the variable's value is used, and
// an empty value still comes back as "" rather than nullopt. nullopt means neither source has the
// key. None of these cases logs anything.
TEST(ExtractKwargOrEnvOptTest, KeywordTextThenEnvironment) {
  const auto env = env_of({{"TAVRIN_SSLMODE", "verify-full"}, {"TAVRIN_SSLKEY", ""}});
  EventCapture events;
  EXPECT_EQ(extract_kwarg_or_env_opt({{"sslmode", py_str("require")}}, "sslmode", "TAVRIN_SSLMODE", env), "require");
  EXPECT_EQ(extract_kwarg_or_env_opt({}, "sslmode", "TAVRIN_SSLMODE", env), "verify-full");
  EXPECT_EQ(extract_kwarg_or_env_opt({}, "sslkey", "TAVRIN_SSLKEY", env), "");
  EXPECT_EQ(extract_kwarg_or_env_opt({}, "sslcert", "TAVRIN_SSLCERT", env), std::nullopt);
  EXPECT_TRUE(events.events().empty());

  // A keyword that is not text is not converted: the environment's value is taken instead, and one
  // warning naming the key is logged.
  EXPECT_EQ(extract_kwarg_or_env_opt({{"sslmode", py_int(1)}}, "sslmode", "TAVRIN_SSLMODE", env), "verify-full");
  EXPECT_EQ(events.events(),
            std::vector<std::string>{"WARN tavrin::types: Config 'sslmode': type mismatch, falling back to env"});
}

// The name labels the generated test. u64 and duration are the answers expected from
// has_explicit_u64 and has_explicit_duration for the same keyword and environment.
struct ExplicitCase {
  const char* name;
  context::Kwargs kwargs;
  EnvMap env;
  bool u64;
  bool duration;
};

class HasExplicitTest : public testing::TestWithParam<ExplicitCase> {};

// Both checks look up the key "setting", so the environment rows must use TAVRIN_SETTING, the name
// config_env_key gives it.
TEST_P(HasExplicitTest, UsableKeywordOrEnvironmentValue) {
  const ExplicitCase& c = GetParam();
  EXPECT_EQ(has_explicit_u64(c.kwargs, "setting", env_of(c.env)), c.u64);
  EXPECT_EQ(has_explicit_duration(c.kwargs, "setting", env_of(c.env)), c.duration);
}

// Zero and bool keywords count for both checks, while float and timedelta count only as durations.
// Negative and text keywords count for neither, though an unusable keyword still lets a usable
// variable count. Environment text may start with '+' but not with '-' or a blank, and may not be
// empty. A fraction, inf, or a value past u64 counts only as a duration, and nan counts for
// neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasExplicitTest,
    testing::Values(ExplicitCase{"nothing", {}, {}, false, false},
                    ExplicitCase{"zero_keyword", {{"setting", py_int(0)}}, {}, true, true},
                    ExplicitCase{"bool_keyword", {{"setting", py_bool(true)}}, {}, true, true},
                    ExplicitCase{"float_keyword", {{"setting", py_float(2.5)}}, {}, false, true},
                    ExplicitCase{"timedelta_keyword", {{"setting", py_timedelta(0, 3, 0)}}, {}, false, true},
                    ExplicitCase{"negative_keyword", {{"setting", py_int(-1)}}, {}, false, false},
                    ExplicitCase{"text_keyword", {{"setting", py_str("5")}}, {}, false, false},
                    ExplicitCase{"unusable_keyword_usable_env",
                                 {{"setting", py_str("x")}},
                                 {{"TAVRIN_SETTING", "5"}},
                                 true,
                                 true},
                    ExplicitCase{"env_plus_sign", {}, {{"TAVRIN_SETTING", "+5"}}, true, true},
                    ExplicitCase{"env_minus_sign", {}, {{"TAVRIN_SETTING", "-5"}}, false, false},
                    ExplicitCase{"env_blank", {}, {{"TAVRIN_SETTING", " 5"}}, false, false},
                    ExplicitCase{"env_fraction", {}, {{"TAVRIN_SETTING", "2.5"}}, false, true},
                    ExplicitCase{"env_empty", {}, {{"TAVRIN_SETTING", ""}}, false, false},
                    // Past the clock's range a duration is held at the longest, so it counts as given.
                    ExplicitCase{"env_beyond_u64", {}, {{"TAVRIN_SETTING", "18446744073709551616"}}, false, true},
                    ExplicitCase{"env_infinity", {}, {{"TAVRIN_SETTING", "inf"}}, false, true},
                    ExplicitCase{"keyword_beyond_u64", {{"setting", py_huge_int(1e20)}}, {}, false, true},
                    ExplicitCase{"env_nan", {}, {{"TAVRIN_SETTING", "nan"}}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Seconds are rounded to whole nanoseconds: 0.5 gives 500'000'000 ns, -0.0 gives a zero Duration
// rather than a refusal, and 1e-10 s, a tenth of a nanosecond, rounds to zero.
TEST(SecsToDurationTest, ConvertsToNearestNanosecond) {
  EXPECT_EQ(secs_to_duration(0.5, "x"), (Duration{0, 500'000'000}));
  EXPECT_EQ(secs_to_duration(2, "x"), Duration::seconds(2));
  EXPECT_EQ(secs_to_duration(-0.0, "x"), Duration{});
  EXPECT_EQ(secs_to_duration(1e-10, "x"), Duration{});
}

// Each refused value raises InvalidArgument, and the message names the setting passed in and the
// value given.
TEST(SecsToDurationTest, RefusesWhatNoDurationHolds) {
  // `shown` is the text the message must end with. NaN appears as "NaN", and one past the largest
  // u64, held as a double, appears as 18446744073709552000.
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {
      {-1, "-1"},
      {-0.25, "-0.25"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {18446744073709551616.0, "18446744073709552000"},
  };
  // ADD_FAILURE rather than FAIL keeps the loop going, so one accepted value does not hide the
  // remaining cases.
  for (const auto& c : cases) {
    try {
      secs_to_duration(c.seconds, "dispatcher_polling_interval");
      ADD_FAILURE() << c.shown << " was accepted";
    } catch (const TavrinError& error) {
      EXPECT_EQ(error.kind(), TavrinError::Kind::InvalidArgument);
      EXPECT_EQ(std::string(error.what()),
                std::string("dispatcher_polling_interval must be finite, >= 0, and within Duration range, got ") +
                    c.shown);
    }
  }
}

}  // namespace
}  // namespace tavrin::client
