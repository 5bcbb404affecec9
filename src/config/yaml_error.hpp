// Errors of reading YAML: syntax, document count, merges and types.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "config/yaml_value.hpp"

namespace tavrin::config {

class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "{path}: {description} at line {l} column {c}"; the path and the
// position are left out when empty or unknown.
[[noreturn]] void fail_at(std::string_view path, YamlMark mark, std::string_view description);

// "invalid type: {describe(value)}, expected {expected}".
[[noreturn]] void fail_invalid_type(std::string_view path, const YamlValue& value, std::string_view expected);

// "invalid value: {describe(value)}, expected {expected}", for a value of the
// right kind out of range.
[[noreturn]] void fail_invalid_value(std::string_view path, const YamlValue& value, std::string_view expected);

}  // namespace tavrin::config
