// Parsing a text that must hold exactly one YAML document.
#pragma once

#include <string_view>

#include "config/yaml_value.hpp"

namespace tavrin::config {

// Throws YamlError for a syntax error (with its position), a text without a
// document (empty, or comments only), more than one document, duplicate keys
// in one mapping, or nesting deeper than 128 levels (a recursive alias).
// Merge keys are left as they are: see apply_merge_keys.
YamlValue parse_yaml_document(std::string_view text);

}  // namespace tavrin::config
