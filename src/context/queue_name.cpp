/*
 * Trims queue names and makes them fit for URLs, walking UTF-8 text one code point at a time with
 * decode_utf8. A sequence that does not decode is never taken as white space or as a character to
 * replace. Trimming stops at such a sequence, and sanitizing copies its bytes unchanged.
 */
#include "context/queue_name.hpp"

#include "utils/utf8.hpp"

namespace tavrin::context {
namespace {

bool is_url_hostile(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '/': case '\\': case '?': case '#': case '%': case '*':
      return true;
    default:
      return is_unicode_whitespace(c);
  }
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedCodePoint cp = decode_utf8(text, begin);
    // An invalid sequence at the front ends the leading trim, so it stays in the result.
    if (!cp.valid || !is_unicode_whitespace(cp.value)) break;
    begin += cp.length;
  }
  // Scanning forward keeps the last non-blank end; UTF-8 is not decoded backwards here.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const DecodedCodePoint cp = decode_utf8(text, pos);
    pos += cp.length;
    // end moves past every code point that is not blank, so trailing white space after the last
    // one is dropped.
    if (!cp.valid || !is_unicode_whitespace(cp.value)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string sanitize_queue_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint cp = decode_utf8(text, pos);
    // Each hostile code point becomes one "-" whatever its byte length: U+3000, three bytes in
    // UTF-8, becomes one byte.
    if (cp.valid && is_url_hostile(cp.value))
      out.push_back('-');
    else
      out.append(text.substr(pos, cp.length));
    pos += cp.length;
  }
  return out;
}

}  // namespace tavrin::context
