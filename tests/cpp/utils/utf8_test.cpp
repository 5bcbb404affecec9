#include <gtest/gtest.h>

#include <string>

#include "utils/utf8.hpp"

namespace tavrin {
namespace {

TEST(Utf8Test, ClipKeepsWholeCodePointsWithinTheLimit) {
  const struct {
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\u00e9", 2, "a"},                  // é is 2 bytes: cut before it
      {"a\u00e9", 3, "a\u00e9"},
      {"\u20ac\u20ac", 5, "\u20ac"},        // € is 3 bytes
      {"x\U0001F600", 4, "x"},              // 4-byte emoji, cut after its first 3 bytes
      {"x\U0001F600y", 5, "x\U0001F600"},
      {"\u00e9", 1, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_utf8(c.text, c.max_bytes), c.expected) << c.text << " " << c.max_bytes;
}

}  // namespace
}  // namespace tavrin
