/*
 * Table tests for the parsers behind duration settings. parse_u64_text and parse_decimal_f64 read
 * strict number text, duration_from_secs_f64 splits seconds into whole seconds plus nanoseconds,
 * parse_py_duration takes Python keyword values, parse_duration_f64_env takes environment text,
 * and float_debug_text gives the shortest round-trip form used in warnings. show renders an
 * optional Duration as one string, with 'none' for a rejected value. Across the tables, text with
 * surrounding spaces is rejected, values below zero give none, and infinity and NaN never become a
 * duration.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "context/duration_parsing.hpp"
#include "utils/float_text.hpp"
#include "context/number_text.hpp"
#include "settings_test_support.hpp"

namespace tavrin::context {
namespace {

using namespace test;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string show(const std::optional<Duration>& d) {
  return d ? std::to_string(d->secs) + "s+" + std::to_string(d->nanos) + "ns" : "none";
}

// Accepted text is an optional '+' followed by decimal digits, with leading zeros allowed, up to
// 2^64-1. A minus sign, including '-0', is rejected, as are hex, a decimal point and any space.
TEST(NumberTextTest, U64Text) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"4", 4},        {"+4", 4},    {"007", 7},   {"18446744073709551615", kMax},
      {"18446744073709551616", {}},  {"", {}},     {"+", {}},
      {"4 ", {}},      {" 4", {}},   {"-4", {}},   {"-0", {}},
      {"+-4", {}},     {"++4", {}},  {"0x10", {}}, {"4.0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u64_text(c.text), c.expected) << c.text;
}

// Decimal text with optional sign, dot and exponent, plus the infinity names, is accepted.
// Overflow becomes a signed infinity and underflow a zero, judged on the full value: '0.00001e310'
// stays finite at 1e305 while '100000e305' overflows. 'nan', hex floats and underscores are
// rejected.
TEST(NumberTextTest, DecimalFloatText) {
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"2.5", 2.5},     {"-1", -1.0},        {"+.5", 0.5},     {"5.", 5.0},      {"1.e5", 1e5},
      {"1E3", 1e3},     {"+1e-9", 1e-9},     {"1e+2", 100.0},  {"1e400", kInf},  {"-1e400", -kInf},
      {"1e-400", 0.0},  {"0.0001e-400", 0.0}, {"1000e-330", 0.0}, {"100000e305", kInf},
      {"0.00001e310", 1e305},
      {".", {}},        {"", {}},            {"-", {}},        {"1e", {}},       {"e5", {}},
      {"1e+", {}},      {"nan", {}},         {" 1", {}},       {"1 ", {}},       {"1_0", {}},
      {"0x1p3", {}},    {"1.2.3", {}},       {"--1", {}},      {"infinite", {}}, {"inf ", {}},
      // Infinity by name, as float() reads it.
      {"inf", kInf},    {"+INF", kInf},      {"Infinity", kInf}, {"-inf", -kInf},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_f64(c.text), c.expected) << c.text;
  // Underflow keeps the sign, as a negative zero.
  EXPECT_TRUE(std::signbit(*parse_decimal_f64("-1e-400")));
}

// Seconds round to the nearest nanosecond: 0.0029296875 s is 2929687.5 ns and goes to the even
// 2929688, and 1.9999999999 s carries into 2 s. The double just below 2^64 still fits in whole
// seconds, but 2^64 itself does not; subnormals and 1e-10 round to zero.
TEST(DurationParsingTest, SecondsFromDouble) {
  const struct {
    double seconds;
    const char* expected;
  } cases[] = {
      {2.5, "2s+500000000ns"},
      {0.1, "0s+100000000ns"},
      {1e-9, "0s+1ns"},
      {1e-10, "0s+0ns"},
      // 1/1024 s is 976562.5 ns exactly: ties go to the even nanosecond.
      {0.0009765625, "0s+976562ns"},
      {0.0029296875, "0s+2929688ns"},
      {1.9999999999, "2s+0ns"},
      {-0.0, "0s+0ns"},
      {5e-324, "0s+0ns"},
      {18446744073709549568.0, "18446744073709549568s+0ns"},
      {18446744073709551616.0, "none"},
      {-1e-9, "none"},
      {kInf, "none"},
      {std::nan(""), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(duration_from_secs_f64(c.seconds)), c.expected) << c.seconds;
}

// timedelta(1, 2, 3) is one day, two seconds and three microseconds, which gives 86402 s and 3000
// ns, while timedelta(-1, 86399, 999999) is one microsecond below zero and gives none. Ints cover
// the whole unsigned 64-bit range, bool counts as an int, and text or None is not a duration.
TEST(DurationParsingTest, PythonValue) {
  const struct {
    const char* name;
    KwargValue value;
    const char* expected;
  } cases[] = {
      {"timedelta", py_timedelta(1, 2, 3), "86402s+3000ns"},
      {"negative timedelta", py_timedelta(-1, 86399, 999999), "none"},
      {"int", py_int(30), "30s+0ns"},
      {"largest int", py_uint(kMax), "18446744073709551615s+0ns"},
      {"int of 2^64", py_huge_int(18446744073709551616.0), "none"},
      {"negative int", py_int(-1), "none"},
      {"bool", py_bool(true), "1s+0ns"},
      {"float", py_float(2.5), "2s+500000000ns"},
      {"negative float", py_float(-0.5), "none"},
      {"nan", py_float(std::nan("")), "none"},
      {"str", py_str("5"), "none"},
      {"none", py_none(), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_py_duration(c.value)), c.expected) << c.name;
}

// Text goes through the strict parsers above, so '+5' and '1e-9' are read while spaces and empty
// text give none. '-0' and '1e-400' both come out as zero, but '-1', '1e400' and 'inf' give none.
TEST(DurationParsingTest, EnvironmentText) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1e-9", "0s+1ns"},
      {"0.5", "0s+500000000ns"},
      {"+5", "5s+0ns"},
      {"-0", "0s+0ns"},
      {"1e-400", "0s+0ns"},
      // A double rounds this up to 2^64; the integer reading still takes it.
      {"18446744073709551615", "18446744073709551615s+0ns"},
      {"18446744073709551616", "none"},
      {"-1", "none"},
      {"1e400", "none"},
      {"inf", "none"},
      {"abc", "none"},
      {"", "none"},
      {" 1", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_duration_f64_env(c.text)), c.expected) << c.text;
}

// Integral values keep a trailing '.0', and the form switches to an exponent below 1e-4 and from
// 1e16 in magnitude: -0.00001 gives -1e-5 and -1e16 stays '-1e16'. Negative zero keeps its sign.
TEST(FloatTextTest, ShortestRoundTripForm) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {-1.0, "-1.0"},
      {-0.5, "-0.5"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-123456.789, "-123456.789"},
      {-0.0001, "-0.0001"},
      {-0.00001, "-1e-5"},
      {-9999999999999998.0, "-9999999999999998.0"},
      {-1e16, "-1e16"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {-1.5e300, "-1.5e300"},
      {-5e-324, "-5e-324"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::float_debug_text(c.value), c.expected) << c.expected;
}

}  // namespace
}  // namespace tavrin::context
