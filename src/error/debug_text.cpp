/*
 * Builds the quoted debug form of a text by decoding it one code point at a time, escaping named
 * and non-printable characters and copying the rest.
 */
#include "error/debug_text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "utils/utf8.hpp"

namespace tavrin {

namespace {

// Code points that do not print: controls, invisible formatting characters,
// line and paragraph separators, private use and noncharacters.
constexpr std::array<std::pair<char32_t, char32_t>, 18> kNonPrintable{{
    {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605},
    {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x206F}, {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
}};

// Linear scan of every range with both bounds inclusive; a code point outside all of them counts
// as printable.
bool is_printable(char32_t cp) {
  return std::none_of(kNonPrintable.begin(), kNonPrintable.end(),
                      [cp](const auto& range) { return cp >= range.first && cp <= range.second; });
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  // Only a lower bound, since each escape writes more bytes than it replaces.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    const char32_t cp = decoded.value;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (!is_printable(cp)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else if (decoded.valid) {
          out.append(text.substr(pos, decoded.length));
        } else {
          // An invalid sequence is not copied raw; the code point decode_utf8 reported is encoded
          // again instead.
          append_utf8(out, cp);
        }
    }
    pos += decoded.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace tavrin
