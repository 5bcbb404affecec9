// Event levels, from the most to the least severe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::logging {

// `Off` appears only in filters: it admits nothing.
enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", ...
std::string_view level_upper(Level level) noexcept;
// "error", "warn", ...
std::string_view level_lower(Level level) noexcept;
// error, warn, info, debug, trace or off, in any letter case.
std::optional<Level> parse_level(std::string_view text) noexcept;

// True when a filter admitting up to `limit` lets an event of `level` through.
constexpr bool admits(Level limit, Level level) noexcept {
  return level != Level::Off && static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(limit);
}

}  // namespace tavrin::logging
