#include "config/yaml_value.hpp"

#include <fmt/format.h>

#include "utils/float_text.hpp"
#include "error/debug_text.hpp"

namespace tavrin::config {

bool operator==(const YamlValue& a, const YamlValue& b) { return a.data == b.data; }

namespace {

struct Describe {
  std::string operator()(YamlValue::Null) const { return "unit value"; }
  std::string operator()(bool value) const { return fmt::format("boolean `{}`", value); }
  std::string operator()(std::int64_t value) const { return fmt::format("integer `{}`", value); }
  std::string operator()(std::uint64_t value) const { return fmt::format("integer `{}`", value); }
  std::string operator()(double value) const { return fmt::format("floating point `{}`", utils::float_debug_text(value)); }
  std::string operator()(const std::string& text) const { return "string " + debug_quoted(text); }
  std::string operator()(const YamlValue::Sequence&) const { return "sequence"; }
  std::string operator()(const YamlValue::Mapping&) const { return "map"; }
};

}  // namespace

std::string describe(const YamlValue& value) { return std::visit(Describe{}, value.data); }

}  // namespace tavrin::config
