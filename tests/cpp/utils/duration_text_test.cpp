/*
 * Parameterised test of duration_text over Duration values given, as the cases read, as seconds
 * and nanoseconds.
 */
#include <gtest/gtest.h>

#include "utils/duration_text.hpp"

namespace tavrin {
namespace {

struct TextCase {
  Duration duration;
  const char* text;
};

class DurationText : public ::testing::TestWithParam<TextCase> {};

// Seconds are the largest unit, so 86400s stays in seconds. Trailing fraction zeros are dropped,
// so 1,500,000ns gives 1.5ms, and the largest 64-bit second count prints in full.
TEST_P(DurationText, UsesTheLargestUnitOfAtLeastOne) {
  EXPECT_EQ(duration_text(GetParam().duration), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Durations, DurationText,
    ::testing::Values(TextCase{{0, 0}, "0ns"}, TextCase{{3, 0}, "3s"}, TextCase{{1, 500'000'000}, "1.5s"},
                      TextCase{{1, 1}, "1.000000001s"}, TextCase{{86'400, 0}, "86400s"},
                      TextCase{{0, 250'000'000}, "250ms"}, TextCase{{0, 1'500'000}, "1.5ms"},
                      TextCase{{0, 1'000'001}, "1.000001ms"}, TextCase{{0, 12'340}, "12.34µs"},
                      TextCase{{0, 1'000}, "1µs"}, TextCase{{0, 999}, "999ns"}, TextCase{{0, 1}, "1ns"},
                      TextCase{{18'446'744'073'709'551'615u, 999'999'999}, "18446744073709551615.999999999s"}));

}  // namespace
}  // namespace tavrin
