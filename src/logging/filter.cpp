/*
 * Parses directive text into prefix and level pairs, sorted longest prefix first; level_for
 * returns the level of the first prefix that matches, or Off when none does.
 */
#include "logging/filter.hpp"

#include <algorithm>

namespace tavrin::logging {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Module paths: letters, digits, '_', ':', '-' and '.'.
bool is_target(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  // add drops an earlier directive with the same prefix, so "a=warn,a=debug" keeps only debug.
  auto add = [&filter](std::string_view prefix, Level level) {
    std::erase_if(filter.directives_, [prefix](const Directive& d) { return d.prefix == prefix; });
    filter.directives_.push_back({std::string(prefix), level});
  };

  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const auto directive = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    // Empty pieces are skipped, so "info," and ",info" both parse.
    if (directive.empty()) continue;

    const auto equals = directive.find('=');
    if (equals == std::string_view::npos) {
      // Level names are tried before targets, so a bare "info" sets the level for every target.
      if (const auto level = parse_level(directive)) {
        add("", *level);
      } else if (is_target(directive)) {
        // A bare target admits every level, since Trace is the most verbose.
        add(directive, Level::Trace);
      } else {
        return std::nullopt;
      }
      continue;
    }
    const auto target = trim(directive.substr(0, equals));
    const auto level = parse_level(trim(directive.substr(equals + 1)));
    // An empty target, as in "=debug", is rejected; only a bare LEVEL sets the empty prefix.
    if (!is_target(target) || !level) return std::nullopt;
    add(target, *level);
  }

  // With "tavrin=warn,tavrin::http=debug", the longer prefix sorts first, so "tavrin::http" gets
  // Debug and "tavrin::worker" gets Warn.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
  return filter;
}

Level Filter::level_for(std::string_view target) const noexcept {
  for (const auto& directive : directives_) {
    // This is a plain prefix test: "tavrin::h" also covers "tavrin::http", and the empty prefix
    // matches any target.
    if (target.starts_with(directive.prefix)) return directive.level;
  }
  return Level::Off;
}

}  // namespace tavrin::logging
