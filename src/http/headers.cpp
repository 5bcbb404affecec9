/*
 * Keeps header fields as (lower-cased name, value) pairs in insertion order, so a lookup lowers
 * only the wanted name and returns the first exact match found by a linear scan.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace tavrin::http {

std::string lowercase_ascii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
    // Only A to Z change; every other byte, non-ASCII ones included, passes unchanged, and no
    // locale is consulted.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return lowered;
}

void Headers::add(std::string_view name, std::string value) {
  entries_.emplace_back(lowercase_ascii(name), std::move(value));
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  const std::string wanted = lowercase_ascii(name);
  for (const auto& [key, value] : entries_) {
    if (key == wanted) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace tavrin::http
