/*
 * Converts the YAML argument list into a JSON array by visiting each value's variant recursively.
 * Scalars map one to one, sequences become arrays, and mappings become objects whose keys are
 * turned into text. A value with no JSON form throws std::invalid_argument, which ends the whole
 * conversion.
 */
#include "recurring/task_arguments.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>


namespace tavrin::recurring {
namespace {

using nlohmann::json;

json to_json(const config::YamlValue& value);

std::string key_text(const config::YamlValue& key) {
  struct Text {
    std::string operator()(config::YamlValue::Null) const { return "null"; }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    // A floating-point key takes JSON's number text, so the key 1.5 becomes "1.5".
    std::string operator()(double n) const { return nlohmann::json(n).dump(); }
    // String keys are kept as they are, with no quoting.
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(const config::YamlValue::Sequence&) const {
      throw std::invalid_argument("a mapping key must be a scalar, not a sequence");
    }
    std::string operator()(const config::YamlValue::Mapping&) const {
      throw std::invalid_argument("a mapping key must be a scalar, not a mapping");
    }
  };
  return std::visit(Text{}, key.data);
}

json to_json(const config::YamlValue& value) {
  struct Convert {
    json operator()(config::YamlValue::Null) const { return nullptr; }
    json operator()(bool flag) const { return flag; }
    json operator()(std::int64_t n) const { return n; }
    json operator()(std::uint64_t n) const { return n; }
    json operator()(double n) const {
      // NaN and the infinities throw here, naming the value in the message.
      if (!std::isfinite(n)) throw std::invalid_argument(fmt::format("{} has no JSON form", n));
      return n;
    }
    json operator()(const std::string& text) const { return text; }
    json operator()(const config::YamlValue::Sequence& items) const {
      json out = json::array();
      for (const auto& item : items) out.push_back(to_json(item));
      return out;
    }
    json operator()(const config::YamlValue::Mapping& entries) const {
      json out = json::object();
      // Keys that give the same text collapse into one entry, and the last value wins: the keys 1
      // and "1" both become "1".
      for (const auto& entry : entries) out[key_text(entry.key)] = to_json(entry.value);
      return out;
    }
  };
  return std::visit(Convert{}, value.data);
}

}  // namespace

json task_arguments_json(const std::optional<std::vector<config::YamlValue>>& args) {
  // Absent args give an empty array, not null.
  json out = json::array();
  if (args) {
    for (const auto& value : *args) out.push_back(to_json(value));
  }
  return out;
}

}  // namespace tavrin::recurring
