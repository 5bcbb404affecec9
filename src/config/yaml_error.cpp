/*
 * Builds YAML error messages and throws them. The two typed helpers only add their wording and the
 * value's own position before handing off to fail_at.
 */
#include "config/yaml_error.hpp"

#include <fmt/format.h>

namespace tavrin::config {

void fail_at(std::string_view path, YamlMark mark, std::string_view description) {
  std::string message = path.empty() ? std::string(description) : fmt::format("{}: {}", path, description);
  // A line of 0 stands for an unknown position and adds nothing.
  if (mark.line > 0) message += fmt::format(" at line {} column {}", mark.line, mark.column);
  throw YamlError(message);
}

void fail_invalid_type(std::string_view path, const YamlValue& value, std::string_view expected) {
  fail_at(path, value.mark, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

void fail_invalid_value(std::string_view path, const YamlValue& value, std::string_view expected) {
  fail_at(path, value.mark, fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

}  // namespace tavrin::config
