/*
 * Gives YamlValue its equality over the data variant alone and a kind name for error messages,
 * picked by visiting the variant.
 */
#include "config/yaml_value.hpp"

namespace tavrin::config {

// Values of different alternatives are unequal. Sequences and mappings compare element by element
// through this operator, so nested tags and marks are ignored too.
bool operator==(const YamlValue& a, const YamlValue& b) { return a.data == b.data; }

namespace {

struct Describe {
  std::string operator()(YamlValue::Null) const { return "unit value"; }
  std::string operator()(bool) const { return "boolean"; }
  std::string operator()(std::int64_t) const { return "integer"; }
  // Both integer alternatives read "integer", so messages never show the signed or unsigned split.
  std::string operator()(std::uint64_t) const { return "integer"; }
  std::string operator()(double) const { return "floating point"; }
  std::string operator()(const std::string&) const { return "string"; }
  std::string operator()(const YamlValue::Sequence&) const { return "sequence"; }
  std::string operator()(const YamlValue::Mapping&) const { return "map"; }
};

}  // namespace

std::string describe(const YamlValue& value) { return std::visit(Describe{}, value.data); }

}  // namespace tavrin::config
