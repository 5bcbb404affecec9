// The level filter: which levels of which targets are written.
//
// Directive text is a comma-separated list; each directive is one of
//   LEVEL          the level for every target        (`info`)
//   TARGET=LEVEL   the level for targets beginning with TARGET (`tavrin::worker=debug`)
//   TARGET         every level for those targets
// LEVEL is error, warn, info, debug, trace or off, in any letter case. The
// directive with the longest TARGET that is a prefix of an event's target
// decides (a bare LEVEL is the empty prefix); a later directive for the same
// TARGET replaces an earlier one; a target no directive covers is off.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/level.hpp"

namespace tavrin::logging {

class Filter {
 public:
  // Admits nothing.
  Filter() = default;

  // std::nullopt when any directive is malformed; the caller decides the fallback.
  static std::optional<Filter> parse(std::string_view directives);

  Level level_for(std::string_view target) const noexcept;
  bool enabled(Level level, std::string_view target) const noexcept { return admits(level_for(target), level); }

 private:
  struct Directive {
    std::string prefix;
    Level level;
  };
  // Longest prefix first, so the first match is the most specific.
  std::vector<Directive> directives_;
};

}  // namespace tavrin::logging
