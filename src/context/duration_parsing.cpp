/*
 * Converts keyword values and environment texts to Duration. duration_from_secs_f64 splits a
 * double exactly into a 53-bit integer mantissa and a binary exponent. fraction_to_nanos then
 * rounds the fractional part to nanoseconds, half to even, in 128-bit arithmetic.
 */
#include "context/duration_parsing.hpp"

#include <cmath>
#include <cstdint>

#include "context/kwarg_int.hpp"
#include "context/number_text.hpp"

namespace tavrin::context {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
// 2^64, exactly representable as a double, is the first number of seconds refused.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Nanoseconds in `fraction / 2^shift` of a second, rounded half to even.
std::uint64_t fraction_to_nanos(std::uint64_t fraction, int shift) {
  // fraction < 2^53, so the product stays below 2^83; past that shift it is under half a nanosecond.
  if (shift > 83) return 0;
  const unsigned __int128 product = static_cast<unsigned __int128>(fraction) * kNanosPerSecond;
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  auto nanos = static_cast<std::uint64_t>(product >> shift);
  const unsigned __int128 rest = product & ((half << 1) - 1);
  // Rounds up past the halfway point, and on an exact tie only when that makes the result even.
  // Example: 0.5 s gives fraction 2^52 and shift 53, so product >> 53 is 500000000 with rest 0.
  if (rest > half || (rest == half && (nanos & 1))) ++nanos;
  return nanos;
}

}  // namespace

std::optional<Duration> duration_from_secs_f64(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= kTwoTo64) return std::nullopt;
  if (seconds == 0) return Duration{};
  // seconds = mantissa * 2^exponent exactly, with a 53-bit integer mantissa.
  int exponent = 0;
  const double normalised = std::frexp(seconds, &exponent);
  // frexp gives a value in [0.5, 1), so the mantissa lies in [2^52, 2^53) and holds every bit of
  // the double.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(normalised, 53));
  exponent -= 53;
  // Since seconds < 2^64, the exponent here is at most 11 and the shifted mantissa still fits in
  // 64 bits.
  if (exponent >= 0) return Duration{mantissa << exponent, 0};
  const int shift = -exponent;
  // A shift of 64 or more would be undefined on a u64, so those cases take whole seconds of 0 and
  // the entire mantissa as fraction.
  std::uint64_t secs = shift >= 64 ? 0 : mantissa >> shift;
  const std::uint64_t fraction = shift >= 64 ? mantissa : mantissa & ((std::uint64_t{1} << shift) - 1);
  std::uint64_t nanos = fraction_to_nanos(fraction, shift);
  // Rounding can carry into a whole second, as with 0.9999999999 s, which becomes 1 s and 0 ns.
  if (nanos == kNanosPerSecond) ++secs, nanos = 0;
  return Duration{secs, static_cast<std::uint32_t>(nanos)};
}

std::optional<Duration> parse_py_duration(const KwargValue& value) {
  if (value.is_timedelta) {
    // Seconds and microseconds are normalised non-negative, so only negative days make a timedelta
    // negative.
    if (value.td_days < 0) return std::nullopt;
    return Duration{static_cast<std::uint64_t>(value.td_days) * 86'400 + static_cast<std::uint64_t>(value.td_seconds),
                    static_cast<std::uint32_t>(value.td_microseconds * 1'000)};
  }
  // Integers are tried before float so that large ints keep their exact value instead of a rounded
  // double.
  if (const auto whole = kwarg_as_u64(value)) return Duration::seconds(*whole);
  if (value.as_float) return duration_from_secs_f64(*value.as_float);
  return std::nullopt;
}

std::optional<Duration> parse_duration_f64_env(std::string_view text) {
  if (const auto number = parse_decimal_f64(text))
    if (const auto duration = duration_from_secs_f64(*number)) return duration;
  if (const auto whole = parse_u64_text(text)) return Duration::seconds(*whole);
  return std::nullopt;
}

}  // namespace tavrin::context
