#include "http/percent.hpp"

#include <fmt/format.h>

#include "utils/utf8.hpp"

namespace tavrin::http {

namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_escapes(std::string_view encoded, bool plus_is_blank) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = hex_digit_value(encoded[i + 1]);
      const int low = hex_digit_value(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      decoded.push_back(plus_is_blank && c == '+' ? ' ' : c);
    }
  }
  if (!is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

constexpr std::string_view kSegmentMarks = "-._~!$&'()*+,;=:@";

// Every byte outside the letters, digits and `kept` marks as "%XX".
std::string encode_outside(std::string_view decoded, std::string_view kept) {
  std::string encoded;
  encoded.reserve(decoded.size());
  for (const char c : decoded) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kept.find(c) != std::string_view::npos) {
      encoded.push_back(c);
    } else {
      fmt::format_to(std::back_inserter(encoded), "%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return encoded;
}

}  // namespace

std::string percent_decode_lenient(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const int high = encoded[i] == '%' && i + 2 < encoded.size() ? hex_digit_value(encoded[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(encoded[i + 2]) : -1;
    if (low >= 0) {
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      decoded.push_back(encoded[i]);
    }
  }
  return decoded;
}

std::optional<std::string> percent_decode(std::string_view encoded) { return decode_escapes(encoded, false); }

std::variant<DecodedQuery, std::string> decode_query(std::string_view query) {
  DecodedQuery decoded;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view raw_key = pair.substr(0, eq);
    const std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto key = decode_escapes(raw_key, true);
    auto value = decode_escapes(raw_value, true);
    if (!key || !value) return fmt::format("invalid percent-encoding in `{}`", pair);
    if (decoded.values.contains(*key)) decoded.repeated_keys.insert(*key);
    decoded.values.insert_or_assign(std::move(*key), std::move(*value));
  }
  return decoded;
}

std::string encode_path_segment(std::string_view decoded) { return encode_outside(decoded, kSegmentMarks); }

}  // namespace tavrin::http
