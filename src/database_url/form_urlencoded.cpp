#include "database_url/form_urlencoded.hpp"

#include <algorithm>

#include "database_url/percent_encoding.hpp"
#include "utils/utf8.hpp"

namespace tavrin::database_url {

namespace {

std::string to_valid_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodedCodePoint decoded = decode_utf8(bytes, pos);
    if (decoded.valid) {
      out.append(bytes, pos, decoded.length);
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    pos += decoded.length;
  }
  return out;
}

std::string decode_component(std::string_view text) {
  std::string with_blanks(text);
  std::replace(with_blanks.begin(), with_blanks.end(), '+', ' ');
  return to_valid_utf8(percent_decode(with_blanks));
}

void append_component(std::string& out, std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t blank = std::min(text.find(' ', start), text.size());
    append_percent_encoded(out, text.substr(start, blank - start), EncodeSet::Form);
    if (blank < text.size()) out.push_back('+');
    start = blank + 1;
  }
}

}  // namespace

FormPairs parse_form(std::string_view text) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode_component(name), decode_component(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (&name != &pairs.front().first) out.push_back('&');
    append_component(out, name);
    out.push_back('=');
    append_component(out, value);
  }
  return out;
}

}  // namespace tavrin::database_url
