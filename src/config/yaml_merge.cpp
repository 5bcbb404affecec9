/*
 * Resolves merge keys bottom-up over a parsed tree. Each mapping is rebuilt without its "<<"
 * entry, and then the merged entries it lacks are appended. Keys are compared with YamlValue
 * equality by a linear search, so merging is quadratic in a mapping's size.
 */
#include "config/yaml_merge.hpp"

#include <optional>
#include <utility>

#include "config/yaml_error.hpp"

namespace tavrin::config {

namespace {

bool is_merge_key(const YamlValue& key) {
  const auto* text = key.string();
  return text && *text == "<<";
}

void add_missing(YamlValue::Mapping& target, const YamlValue::Mapping& source) {
  for (const auto& entry : source) {
    bool present = false;
    // Each target key is checked in turn, including entries added from earlier sources, which is
    // why the first mapping in a merge list wins.
    for (const auto& existing : target) present = present || existing.key == entry.key;
    if (!present) target.push_back(entry);
  }
}

void merge_into(YamlValue::Mapping& target, const YamlValue& merged) {
  if (const auto* mapping = merged.mapping()) {
    add_missing(target, *mapping);
    return;
  }
  const auto* sequence = merged.sequence();
  if (!sequence) fail_at("", merged.mark, "expected a mapping or list of mappings for merging, but found scalar");
  for (const auto& element : *sequence) {
    if (const auto* mapping = element.mapping()) {
      add_missing(target, *mapping);
    } else {
      fail_at("", element.mark,
              element.sequence() ? "expected a mapping for merging, but found sequence"
                                 : "expected a mapping for merging, but found scalar");
    }
  }
}

}  // namespace

YamlValue apply_merge_keys(YamlValue value) {
  if (auto* sequence = std::get_if<YamlValue::Sequence>(&value.data)) {
    for (auto& item : *sequence) item = apply_merge_keys(std::move(item));
    return value;
  }
  auto* mapping = std::get_if<YamlValue::Mapping>(&value.data);
  if (!mapping) return value;

  YamlValue::Mapping result;
  std::optional<YamlValue> merged;
  for (auto& entry : *mapping) {
    if (is_merge_key(entry.key)) {
      merged = apply_merge_keys(std::move(entry.value));
    } else {
      result.push_back({apply_merge_keys(std::move(entry.key)), apply_merge_keys(std::move(entry.value))});
    }
  }
  // Merging runs after the own entries are collected, so an own key written after "<<" still wins:
  // `{<<: {a: 1}, a: 2}` gives a: 2.
  if (merged) merge_into(result, *merged);
  *mapping = std::move(result);
  return value;
}

}  // namespace tavrin::config
