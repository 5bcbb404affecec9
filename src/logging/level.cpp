/*
 * Maps levels to names through two tables indexed by the enumerator's numeric value, and parses a
 * name back by its position in the lower-case table.
 */
#include "logging/level.hpp"

#include <array>
#include <cctype>

namespace tavrin::logging {
namespace {

constexpr std::array<std::string_view, 6> kUpper{"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
constexpr std::array<std::string_view, 6> kLower{"off", "error", "warn", "info", "debug", "trace"};

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only the input is lowered since table entries already are, e.g. WaRn matches entry 2 and
    // parses as Level::Warn.
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view level_upper(Level level) noexcept { return kUpper[static_cast<std::size_t>(level)]; }

std::string_view level_lower(Level level) noexcept { return kLower[static_cast<std::size_t>(level)]; }

std::optional<Level> parse_level(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kLower.size(); ++i) {
    if (equal_ignoring_case(text, kLower[i])) return static_cast<Level>(i);
  }
  return std::nullopt;
}

}  // namespace tavrin::logging
