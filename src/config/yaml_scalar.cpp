/*
 * Turns the text of a plain YAML scalar into a typed value by testing spellings in a fixed order:
 * null and boolean words, then decimal, 0o and 0x integers, then decimal floats and the .inf and
 * .nan words, and otherwise the text itself as a string. Numbers are parsed with std::from_chars.
 * A decimal integer too large for 64 bits falls back to a double, while an octal or hex integer
 * that overflows stays a string.
 */
#include "config/yaml_scalar.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace tavrin::config {

namespace {

using Data = decltype(YamlValue::data);

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> spellings) {
  for (auto s : spellings) {
    if (text == s) return true;
  }
  return false;
}

// Empty text is false, so a lone "+" or a bare "0x" or "0o" prefix is never taken as a number;
// "0x" then fails is_decimal_float too and ends as the string "0x".
bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_decimal_float(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Needs at least one digit before or after the point: "1." and ".5" pass, while "." and "-.e3"
  // are rejected.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

// Locale-independent, unlike strtod.
double to_double(std::string_view text) {
  // The caller must pass non-empty text. The sign is stripped and put back after parsing because
  // from_chars rejects a leading '+'.
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  double value = 0;
  // On out of range, from_chars leaves `value` untouched, so the result is chosen from the text:
  // "1e-400" becomes 0.0 and "1e400" becomes infinity; with the sign put back, "-1e400" gives
  // -infinity.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
    const bool underflow = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
    value = underflow ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

// Decimal integers keep the sign; beyond 64 bits they are floats.
Data decimal_integer(std::string_view text) {
  const bool negative = text.front() == '-';
  std::string_view digits = (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Any failure here is overflow, since the caller checked every character is a digit:
  // "18446744073709551616" becomes the double 1.8446744073709552e19.
  if (ec != std::errc()) return to_double(text);
  // "-0" yields the unsigned 0, keeping the rule that only negative numbers are int64.
  if (!negative || magnitude == 0) return magnitude;
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (magnitude > limit) return to_double(text);
  // The limit is 2^63. "-9223372036854775808" maps straight to INT64_MIN because negating 2^63 as
  // an int64 would not fit; "-9223372036854775809" goes to a double.
  return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

Data radix_integer(std::string_view text, std::string_view digits, int base) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The characters were checked before, so only overflow lands here; for example "0x" with 17 hex
  // digits stays the text.
  if (ec != std::errc()) return std::string(text);
  return value;
}

}  // namespace

Data resolve_plain_scalar(std::string_view text) {
  // The empty text must be settled here, before the text.front() calls below, which need at least
  // one character.
  if (is_one_of(text, {"", "~", "null", "Null", "NULL"})) return YamlValue::Null{};
  if (is_one_of(text, {"true", "True", "TRUE"})) return true;
  if (is_one_of(text, {"false", "False", "FALSE"})) return false;

  const std::string_view unsigned_part = (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
  if (all_of(unsigned_part, is_digit)) return decimal_integer(text);
  // The prefixes are lowercase only and unsigned: "0X1F" and "-0x10" match nothing and end as
  // strings.
  if (text.starts_with("0o") && all_of(text.substr(2), is_octal)) return radix_integer(text, text.substr(2), 8);
  if (text.starts_with("0x") && all_of(text.substr(2), is_hex)) return radix_integer(text, text.substr(2), 16);

  if (is_decimal_float(text)) return to_double(text);
  // The sign is allowed here ("+.inf", "-.inf"), but .nan below is matched on the whole text, so
  // "-.nan" stays a string.
  if (is_one_of(unsigned_part, {".inf", ".Inf", ".INF"})) {
    return text.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (is_one_of(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  return std::string(text);
}

}  // namespace tavrin::config
