/*
 * Checks plain_float_text against one table of doubles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/float_text.hpp"

namespace tavrin::utils {
namespace {

// The digits are the shortest that read back to the same double, written without an exponent, so
// 1e20 gives 21 digits and 1.5e-7 gives 0.00000015. -0 keeps its sign, and NaN and -inf have fixed
// spellings.
TEST(PlainFloatTextTest, ShortestDigitsWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},       {-0.0, "-0"},       {1, "1"},          {0.1, "0.1"},     {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"}, {-1.25e-5, "-0.0000125"}, {123.456, "123.456"}, {1e16, "10000000000000000"},
      {3000000000.0, "3000000000"}, {0.5, "0.5"}, {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_float_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace tavrin::utils
