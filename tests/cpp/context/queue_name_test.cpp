/*
 * Tests the two queue-name helpers. sanitize_queue_name turns each character it treats as hostile
 * into one dash and leaves accented letters, dots, colons, underscores and zero-width spaces as
 * they are. trim_whitespace strips Unicode White_Space only from both ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "context/queue_name.hpp"

namespace tavrin::context {
namespace {

TEST(QueueNameTest, SanitizeReplacesEachHostileCharacterByOneDash) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"my queue/1", "my-queue-1"},
      {"a\\b?c#d%e*f", "a-b-c-d-e-f"},
      {"tab\there\nnl", "tab-here-nl"},
      {std::string("nul\0x", 5), "nul-x"},
      {"del\x7f", "del-"},
      {"c1\u0085\u009f", "c1--"},       // NEL and the last C1 control
      {"nb\u00a0sp\u3000", "nb-sp-"},   // no-break and ideographic spaces
      {"zw\u200b", "zw\u200b"},         // zero-width space is not White_Space
      {"caf\u00e9-\u00fcber_1.x:y", "caf\u00e9-\u00fcber_1.x:y"},
      {"", ""},
  };
  // A multi-byte UTF-8 character such as U+0085 yields a single dash, not one per byte. The NUL
  // row builds its std::string with an explicit length so that the embedded NUL survives, since a
  // plain literal would end there.
  for (const auto& c : cases) EXPECT_EQ(sanitize_queue_name(c.text), c.expected) << c.text;
}

TEST(QueueNameTest, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\fa\u2003", "a"},
      {"\u00a0\u3000x\u2029", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},
      {"   ", ""},
      {"", ""},
      {"\u00e9", "\u00e9"},
  };
  // A string made only of blanks trims to empty, while inner blanks such as the one in "a b" stay.
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tavrin::context
