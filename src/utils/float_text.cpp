/*
 * Turns a double into its shortest round-trip digits and decimal exponent with std::to_chars, then
 * lays out those digits either positionally or in exponent form. Both public functions handle
 * non-finite values first. The debug form also handles zeros itself and uses exponent form outside
 * exponents -4 to 15.
 */
#include "utils/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tavrin::utils {
namespace {

// A finite value as its shortest round-trip digits "d1d2..." with d1 standing
// at 10^exponent.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

ShortestDigits shortest_digits(double value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, result.ptr - buf);  // e.g. "-1.2345e+02"
  ShortestDigits out;
  if (text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  // The exponent after "e" keeps its sign: "-1.2345e+02" gives exponent 2 and digits "12345".
  out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  return out;
}

// The digits around a decimal point, without exponent; `whole_suffix` ends a
// number that has no fraction.
std::string positional_text(const ShortestDigits& number, std::string_view whole_suffix) {
  std::string out = number.negative ? "-" : "";
  const std::string& digits = number.digits;
  // Exponent -3 with digits "15" gives "0.", then two zeros, then the digits: "0.0015".
  if (number.exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-number.exponent - 1), '0') + digits;
  const auto integer_digits = static_cast<std::size_t>(number.exponent) + 1;
  // Digits that do not reach past the point are padded with zeros: "15" at exponent 3 becomes
  // "1500", followed by the suffix.
  if (digits.size() <= integer_digits) {
    return out + digits + std::string(integer_digits - digits.size(), '0') + std::string(whole_suffix);
  }
  return out + digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
}

const char* non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string float_debug_text(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const ShortestDigits number = shortest_digits(value);
  // 1e16 has exponent 16, so it takes exponent form, written "1e16" because its only digit is "1".
  if (number.exponent >= -4 && number.exponent < 16) return positional_text(number, ".0");
  std::string out = number.negative ? "-" : "";
  out += number.digits.front();
  if (number.digits.size() > 1) out += "." + number.digits.substr(1);
  return out + "e" + std::to_string(number.exponent);
}

std::string plain_float_text(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  return positional_text(shortest_digits(value), "");
}

}  // namespace tavrin::utils
