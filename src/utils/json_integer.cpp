/*
 * Accepts a signed integer as it is, and an unsigned one only when it fits in int64; floats and
 * other types give none.
 */
#include "utils/json_integer.hpp"

#include <limits>

namespace tavrin::utils {

std::optional<std::int64_t> json_integer(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace tavrin::utils
