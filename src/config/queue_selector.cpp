/*
 * Derives the claim-side views of a QueueSelector. ordered_patterns splits each configured text
 * into an exact name or a prefix, and exact_names and wildcard_prefixes filter that one sequence,
 * so all three keep the configured order.
 */
#include "config/queue_selector.hpp"

namespace tavrin::config {

namespace {

bool is_pattern(const std::string& text) { return !text.empty() && text.back() == '*'; }

std::string prefix_of(const std::string& pattern) {
  // Strips every trailing star, not only one: "mail**" gives "mail", and "*" or "**" give an empty
  // prefix.
  const auto end = pattern.find_last_not_of('*');
  return end == std::string::npos ? std::string() : pattern.substr(0, end + 1);
}

QueuePattern pattern_of(const std::string& text) {
  return is_pattern(text) ? QueuePattern{true, prefix_of(text)} : QueuePattern{false, text};
}

}  // namespace

std::vector<std::string> QueueSelector::exact_names() const {
  // All yields no exact names, even though ordered_patterns reports it as the exact name *.
  if (is_all()) return {};
  std::vector<std::string> names;
  for (const auto& pattern : ordered_patterns()) {
    if (!pattern.is_prefix) names.push_back(pattern.text);
  }
  return names;
}

std::vector<std::string> QueueSelector::wildcard_prefixes() const {
  std::vector<std::string> prefixes;
  for (const auto& pattern : ordered_patterns()) {
    if (pattern.is_prefix) prefixes.push_back(pattern.text);
  }
  return prefixes;
}

std::vector<QueuePattern> QueueSelector::ordered_patterns() const {
  if (is_all()) return {{false, "*"}};
  std::vector<QueuePattern> patterns;
  for (const auto& text : to_list()) patterns.push_back(pattern_of(text));
  return patterns;
}

std::vector<std::string> QueueSelector::to_list() const {
  if (const auto* single = std::get_if<Single>(&value_)) return {single->text};
  if (const auto* list = std::get_if<List>(&value_)) return list->entries;
  return {"*"};
}

}  // namespace tavrin::config
