/*
 * Reads numbers from environment texts exactly as given, with no blanks skipped. parse_u64_text
 * and parse_decimal_f64 each check the whole grammar by hand before calling std::from_chars. This
 * check is needed because from_chars stops at the first character it cannot use, so on its own it
 * would accept a valid prefix such as "12" of "12x". For doubles, the sign is taken off first and
 * applied again at the end. When from_chars reports out of range, significant_position decides
 * whether the value fell to zero or rose to infinity.
 */
#include "context/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>

namespace tavrin::context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_infinity_name(std::string_view text) {
  std::string lower(text);
  // Lowers ASCII letters only, without a locale, so "INF" and "Infinity" both match.
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "inf" || lower == "infinity";
}

std::size_t count_digits(std::string_view text, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < text.size() && is_digit(text[pos + n])) ++n;
  return n;
}

// The power of ten of the first non-zero digit of a checked decimal text that
// holds one; exponents are capped, which keeps the sign of the result right.
long long significant_position(std::string_view text, std::size_t int_digits) {
  constexpr long long kCap = 1'000'000'000;
  long long position = 0;
  std::size_t pos = 0;
  // Finds the first non-zero integer digit: in "0012.5" it is at i = 2 of 4 digits, giving
  // position 1 (the digit counts tens).
  for (std::size_t i = 0; i < int_digits; ++i, ++pos) {
    if (text[pos] != '0') {
      position = static_cast<long long>(int_digits - 1 - i);
      break;
    }
  }
  if (pos == int_digits) {
    ++pos;  // the point
    // With an all-zero integer part, each fraction zero moves one place further down: "0.003"
    // gives -1, -2, then -3 at the digit 3.
    for (position = -1; text[pos] == '0'; ++pos) --position;
  }
  const std::size_t exp_at = text.find_first_of("eE");
  if (exp_at == std::string_view::npos) return position;
  std::size_t digit = exp_at + 1;
  const bool exp_negative = text[digit] == '-';
  if (text[digit] == '+' || text[digit] == '-') ++digit;
  long long exponent = 0;
  // Capping at 10^9 keeps exponent * 10 from overflowing long long, however many exponent digits
  // there are.
  for (; digit < text.size(); ++digit) exponent = std::min(kCap, exponent * 10 + (text[digit] - '0'));
  return position + (exp_negative ? -exponent : exponent);
}

}  // namespace

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // A lone "+", blanks, a "-" or any other non-digit makes the counts differ, and the text is
  // refused.
  if (text.empty() || count_digits(text, 0) != text.size()) return std::nullopt;
  std::uint64_t value = 0;
  // Texts above 2^64 - 1, such as "18446744073709551616", come back with an error and read as no
  // number.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal_f64(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (is_infinity_name(text)) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    return negative ? -kInfinity : kInfinity;
  }
  // from_chars takes no leading "+", so only the unsigned part goes to it.
  const std::size_t int_digits = count_digits(text, 0);
  std::size_t pos = int_digits;
  std::size_t frac_digits = 0;
  if (pos < text.size() && text[pos] == '.') {
    frac_digits = count_digits(text, pos + 1);
    pos += 1 + frac_digits;
  }
  // This needs a digit on at least one side of the point, so ".", "", "nan" and "e5" are refused
  // here.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    std::size_t exp_pos = pos + 1;
    if (exp_pos < text.size() && (text[exp_pos] == '+' || text[exp_pos] == '-')) ++exp_pos;
    const std::size_t exp_digits = count_digits(text, exp_pos);
    // An exponent marker needs digits after its optional sign: "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
    pos = exp_pos + exp_digits;
  }
  // Anything left over, such as the "x" in "1.5x", refuses the whole text.
  if (pos != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For example "1e-400" gives position 0 - 400 < 0 and reads as 0.0, while "1e400" gives 400 and
  // reads as infinity, before the sign is applied.
  if (ec == std::errc::result_out_of_range) {
    // The grammar is checked, so the only question is which way it overflowed.
    value = significant_position(text, int_digits) < 0 ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace tavrin::context
