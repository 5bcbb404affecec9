// Reading numbers from environment texts. The text is taken as it is: no
// blanks are skipped and an empty text is no number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::context {

// An optional "+" and at least one decimal digit, nothing else, at most 2^64 - 1.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

// A decimal floating-point number: an optional sign, digits with an optional
// point (at least one digit on either side of it) and an optional exponent
// ("e" or "E", an optional sign, digits). A value too small for a double reads
// as zero; one too large reads as infinity, as do "inf" and "infinity" in any
// case after the sign. "nan" is refused.
std::optional<double> parse_decimal_f64(std::string_view text);

}  // namespace tavrin::context
