// Walking UTF-8 text one code point at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCodePoint {
  char32_t value;       // kReplacementCharacter when the bytes are not valid UTF-8
  std::size_t length;   // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point that starts at `pos` (< text.size()). An invalid
// sequence consumes its longest valid-looking prefix, as lossy decoders do.
DecodedCodePoint decode_utf8(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// `bytes` with each invalid sequence replaced by U+FFFD, as decode_utf8 cuts them.
std::string utf8_lossy(std::string_view bytes);

// The longest prefix of `text` that has at most `max_bytes` bytes and does
// not end inside a code point (`text` is UTF-8).
std::string_view clip_utf8(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 encoding of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tavrin
