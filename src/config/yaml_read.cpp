/*
 * Reads scalar YAML values as C++ numbers, flags and strings, and walks mappings key by key for
 * the record readers. Paths grow as a.b for fields and a[0] for elements, and every failure goes
 * through fail_invalid_type or fail_invalid_value, so the messages share one form.
 */
#include "config/yaml_read.hpp"

#include <fmt/format.h>

#include <limits>

#include "config/yaml_error.hpp"

namespace tavrin::config {

namespace {

template <typename T>
T read_unsigned(const YamlValue& value, std::string_view path, std::string_view expected) {
  // Only non-negative integers are held as uint64_t. A value that fits T is returned: 4294967295
  // passes for u32, while 4294967296 is an invalid value.
  if (const auto* number = std::get_if<std::uint64_t>(&value.data); number && *number <= std::numeric_limits<T>::max()) {
    return static_cast<T>(*number);
  }
  // A negative integer (int64_t) or an oversized one is the right kind but out of range; floats,
  // strings and anything else are wrong types.
  if (std::holds_alternative<std::uint64_t>(value.data) || std::holds_alternative<std::int64_t>(value.data)) {
    fail_invalid_value(path, value, expected);
  }
  fail_invalid_type(path, value, expected);
}

}  // namespace

std::uint32_t read_u32(const YamlValue& value, std::string_view path) {
  return read_unsigned<std::uint32_t>(value, path, "u32");
}

std::uint64_t read_u64(const YamlValue& value, std::string_view path) {
  return read_unsigned<std::uint64_t>(value, path, "u64");
}

double read_f64(const YamlValue& value, std::string_view path) {
  if (const auto* number = std::get_if<double>(&value.data)) return *number;
  // Integers widen to double, so `polling_interval: 2` reads as 2.0; values past 2^53 may round.
  if (const auto* number = std::get_if<std::uint64_t>(&value.data)) return static_cast<double>(*number);
  if (const auto* number = std::get_if<std::int64_t>(&value.data)) return static_cast<double>(*number);
  fail_invalid_type(path, value, "f64");
}

bool read_bool(const YamlValue& value, std::string_view path) {
  if (const auto* flag = std::get_if<bool>(&value.data)) return *flag;
  fail_invalid_type(path, value, "a boolean");
}

std::string read_string(const YamlValue& value, std::string_view path) {
  if (const auto* text = value.string()) return *text;
  fail_invalid_type(path, value, "a string");
}

std::string field_path(std::string_view path, std::string_view key) {
  // At the top level the path is the bare key: ("", "name") gives name, and ("database", "url")
  // gives database.url.
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string element_path(std::string_view path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

void read_fields(const YamlValue& record, std::string_view path, std::string_view struct_name,
                 const std::function<void(const std::string& key, const YamlValue& value,
                                          const std::string& path)>& field) {
  // Returns before any callback runs, so a required-field check made after read_fields still
  // fires.
  if (record.is_null()) return;
  const auto* mapping = record.mapping();
  if (!mapping) fail_invalid_type(path, record, fmt::format("struct {}", struct_name));
  for (const auto& entry : *mapping) {
    const auto* key = entry.key.string();
    if (!key) fail_invalid_type(path, entry.key, "field identifier");
    field(*key, entry.value, field_path(path, *key));
  }
}

void fail_missing_field(const YamlValue& record, std::string_view path, std::string_view key) {
  fail_at(path, record.mark, fmt::format("missing field `{}`", key));
}

void fail_not_a_sequence(const YamlValue& value, std::string_view path) {
  fail_invalid_type(path, value, "a sequence");
}

}  // namespace tavrin::config
