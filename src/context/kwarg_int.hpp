// Integers from keyword values. A bool is an int to Python, so it reads as 0 or 1.
#pragma once

#include <cstdint>
#include <optional>

#include "context/kwargs.hpp"

namespace tavrin::context {

inline std::optional<std::uint64_t> kwarg_as_u64(const KwargValue& value) {
  if (value.is_bool) return value.bool_value ? 1 : 0;
  return value.is_int ? value.int_as_u64 : std::nullopt;
}

inline std::optional<std::int64_t> kwarg_as_i64(const KwargValue& value) {
  if (value.is_bool) return value.bool_value ? 1 : 0;
  return value.is_int ? value.int_as_i64 : std::nullopt;
}

}  // namespace tavrin::context
