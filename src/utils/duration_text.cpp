/*
 * Picks the largest unit in which the value is at least one, splits the value into whole units and
 * a remainder, and prints the remainder with its trailing zeros cut.
 */
#include "utils/duration_text.hpp"

#include <fmt/format.h>

namespace tavrin {

std::string duration_text(Duration duration) {
  struct Parts {
    std::uint64_t whole;
    std::uint32_t fraction;
    int fraction_digits;
    const char* unit;
  };
  const std::uint32_t nanos = duration.nanos;
  const Parts parts = duration.secs > 0      ? Parts{duration.secs, nanos, 9, "s"}
                      : nanos >= 1'000'000   ? Parts{nanos / 1'000'000, nanos % 1'000'000, 6, "ms"}
                      : nanos >= 1'000       ? Parts{nanos / 1'000, nanos % 1'000, 3, "µs"}
                                             : Parts{nanos, 0, 0, "ns"};
  std::string text = fmt::format("{}", parts.whole);
  if (parts.fraction != 0) {
    // 1,500,000 ns gives whole 1 and fraction 500,000, padded to "500000" and trimmed to "5":
    // "1.5ms".
    std::string fraction = fmt::format("{:0{}}", parts.fraction, parts.fraction_digits);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += '.';
    text += fraction;
  }
  text += parts.unit;
  return text;
}

}  // namespace tavrin
