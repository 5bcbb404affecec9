#include "error/debug_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The raw input bytes and the exact quoted text expected for them.
struct Case {
  std::string input;
  std::string expected;
};

TEST(DebugQuotedTest, EscapesWhatDoesNotPrint) {
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"esc\x1b[0m", R"("esc\u{1b}[0m")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"single ' quote", R"("single ' quote")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                 // é prints
      {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},            // € prints
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},        // emoji prints
      {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},                // no-break space
      {"soft\xc2\xadhyphen", R"("soft\u{ad}hyphen")"},
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},
      {"line\xe2\x80\xa8sep", R"("line\u{2028}sep")"},
      {"c1\xc2\x85", R"("c1\u{85}")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},                 // invalid byte shown as U+FFFD
      {"cut\xe2\x82", "\"cut\xef\xbf\xbd\""},             // truncated sequence, one U+FFFD
  };
  for (const Case& c : cases) {
    // The expected text labels the failing case.
    EXPECT_EQ(debug_quoted(c.input), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace tavrin
