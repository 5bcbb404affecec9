// The names of the conflict values, as reprs and debug forms show them.
#pragma once

#include <string_view>

#include "context/conflicts.hpp"

namespace tavrin::context {

constexpr std::string_view conflict_name(ConcurrencyConflict value) {
  return value == ConcurrencyConflict::Block ? "Block" : "Discard";
}

constexpr std::string_view conflict_name(RateLimitConflict value) {
  return value == RateLimitConflict::Reschedule ? "Reschedule" : "Discard";
}

}  // namespace tavrin::context
