/*
 * Percent-encodes and decodes URL text. Each EncodeSet names the bytes to escape, either as a set
 * built from the C0 control set by adding marks, or as everything outside the ASCII alphanumerics
 * and a kept list. Decoding turns each valid %XX into its byte, either keeping stray "%" or, in
 * the strict UTF-8 form, refusing them.
 */
#include "url/percent.hpp"

#include "utils/utf8.hpp"

namespace tavrin::url {

namespace {

bool is_ascii_alnum(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// Every byte but the ASCII alphanumerics and the `kept` marks.
bool outside(unsigned char byte, std::string_view kept) {
  // The `< 0x80` check means no byte above ASCII can match a kept mark.
  return !(is_ascii_alnum(byte) || (byte < 0x80 && kept.find(static_cast<char>(byte)) != std::string_view::npos));
}

// Includes DEL and every byte above 0x7F.
bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
bool in_fragment_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
bool in_userinfo_set(unsigned char b) {
  // The range '[' to ']' also takes in '\\'.
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= ']') ||
         b == '|';
}

bool in_encode_set(unsigned char byte, EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return in_c0_control_set(byte);
    case EncodeSet::Fragment: return in_fragment_set(byte);
    case EncodeSet::Query: return in_query_set(byte);
    case EncodeSet::SpecialQuery: return in_special_query_set(byte);
    case EncodeSet::Path: return in_path_set(byte);
    case EncodeSet::Userinfo: return in_userinfo_set(byte);
    case EncodeSet::Form: return outside(byte, "*-._");
    case EncodeSet::Unreserved: return outside(byte, "-._~");
    case EncodeSet::PathSegment: return outside(byte, "-._~!$&'()*+,;=:@");
    case EncodeSet::OriginPath: return outside(byte, "-._~!$&'()*+,;=:@/");
    case EncodeSet::Slug: return outside(byte, "-_");
  }
  // Reached only for a value outside the enumerators, which is then encoded.
  return true;
}

// The byte that the escape starting at `at` stands for; nothing when no
// "%" and two hex digits start there.
std::optional<char> escaped_byte(std::string_view text, std::size_t at) {
  // The escape needs two bytes after "%", so at + 2 must be a valid index: "%4" at the end of the
  // text is no escape.
  if (text[at] != '%' || at + 2 >= text.size()) return std::nullopt;
  const auto high = hex_digit_value(text[at + 1]);
  const auto low = hex_digit_value(text[at + 2]);
  if (!high || !low) return std::nullopt;
  return static_cast<char>((*high << 4) | *low);
}

// Each %XX as its byte; a "%" that starts no escape stays, or when `strict`
// gives nothing.
std::optional<std::string> decode_escapes(std::string_view text, bool strict) {
  // Examples: "%41" gives "A"; "%zz" keeps all three bytes unless `strict`, which returns nothing.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const auto byte = escaped_byte(text, i)) {
      out.push_back(*byte);
      i += 2;
    } else if (strict && text[i] == '%') {
      return std::nullopt;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  // Upper-case digits: byte 0xE9 is written "%E9", the high nibble first.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  // The input size is a lower bound on the output, since each byte is written as one or three.
  out.reserve(text.size());
  append_percent_encoded(out, text, set);
  return out;
}

// True when each "%" starts a valid escape and no other byte is in `set`; the byte an escape
// stands for is not checked against the set.
bool is_percent_encoded(std::string_view text, EncodeSet set) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (!escaped_byte(text, i)) return false;
      i += 2;
    } else if (in_encode_set(static_cast<unsigned char>(text[i]), set)) {
      return false;
    }
  }
  return true;
}

std::optional<unsigned> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The non-strict decode always returns a value, so the dereference holds.
std::string percent_decode(std::string_view text) { return *decode_escapes(text, false); }

std::optional<std::string> percent_decode_utf8(std::string_view text) {
  auto decoded = decode_escapes(text, true);
  // The strict decode must succeed first, and then the decoded bytes must also be valid UTF-8.
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace tavrin::url
