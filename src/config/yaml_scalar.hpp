// Plain (unquoted, untagged) scalars typed by the YAML 1.2 core schema.
#pragma once

#include <string_view>

#include "config/yaml_value.hpp"

namespace tavrin::config {

// null (~, null, Null, NULL, empty), booleans (true, True, TRUE and the
// false forms), integers (decimal, 0o octal, 0x hex), floats (decimal with
// point or exponent, .inf, .nan in their three spellings), else the text.
// An integer beyond 64 bits becomes a float.
decltype(YamlValue::data) resolve_plain_scalar(std::string_view text);

}  // namespace tavrin::config
