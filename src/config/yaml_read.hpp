// Typed reads of YAML values into records. Every failure throws YamlError
// naming the path of the value ("workers[0].threads"), what was found and
// what was expected. Tags are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml_value.hpp"

namespace tavrin::config {

std::uint32_t read_u32(const YamlValue& value, std::string_view path);
std::uint64_t read_u64(const YamlValue& value, std::string_view path);
// An integer is taken as a float.
double read_f64(const YamlValue& value, std::string_view path);
bool read_bool(const YamlValue& value, std::string_view path);
std::string read_string(const YamlValue& value, std::string_view path);

template <typename T>
using YamlReader = T (*)(const YamlValue&, std::string_view);

// Absent for null.
template <typename T>
std::optional<T> read_optional(const YamlValue& value, std::string_view path, YamlReader<T> read) {
  if (value.is_null()) return std::nullopt;
  return read(value, path);
}

// A sequence, each element read by `read`.
template <typename T>
std::vector<T> read_list(const YamlValue& value, std::string_view path, YamlReader<T> read);

// "a.b" or "b"; "a[3]".
std::string field_path(std::string_view path, std::string_view key);
std::string element_path(std::string_view path, std::size_t index);

// Hands every entry of a record's mapping to `field` with its key text and
// path. Null counts as a mapping without entries. Anything else but a
// mapping is an error expecting "struct {struct_name}"; a key that is not a
// string is an error expecting "field identifier".
void read_fields(const YamlValue& record, std::string_view path, std::string_view struct_name,
                 const std::function<void(const std::string& key, const YamlValue& value,
                                          const std::string& path)>& field);

[[noreturn]] void fail_missing_field(const YamlValue& record, std::string_view path, std::string_view key);

[[noreturn]] void fail_not_a_sequence(const YamlValue& value, std::string_view path);

template <typename T>
std::vector<T> read_list(const YamlValue& value, std::string_view path, YamlReader<T> read) {
  const auto* sequence = value.sequence();
  if (!sequence) fail_not_a_sequence(value, path);
  std::vector<T> items;
  items.reserve(sequence->size());
  for (std::size_t i = 0; i < sequence->size(); ++i) items.push_back(read((*sequence)[i], element_path(path, i)));
  return items;
}

}  // namespace tavrin::config
