/*
 * Character-class tests for HTTP's grammar. is_token needs at least one token character, while
 * is_text accepts an empty string.
 */
#include "http/token.hpp"

#include <algorithm>

namespace tavrin::http {

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

bool is_text_char(char c) {
  // The cast makes bytes 0x80 to 0xFF count as text instead of comparing as negative values.
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

bool is_text(std::string_view text) { return std::all_of(text.begin(), text.end(), is_text_char); }

}  // namespace tavrin::http
