// A parsed YAML value: plain scalars already resolved to their type, merge
// keys not yet applied. The queue file and the recurring schedule file are
// read from it rather than from the parser's nodes, so that the readers see
// one fixed model of types, tags and positions.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::config {

// 1-based; line 0 when unknown.
struct YamlMark {
  int line = 0;
  int column = 0;
};

struct YamlEntry;

struct YamlValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Sequence = std::vector<YamlValue>;
  using Mapping = std::vector<YamlEntry>;  // in document order

  // Integers: std::int64_t only when negative, std::uint64_t otherwise, so
  // equal numbers have one representation.
  std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Sequence, Mapping> data;
  // A local or custom tag ("!secret"); empty for none and for the core
  // schema's own tags, which only pick the type.
  std::string tag;
  YamlMark mark;

  bool is_null() const { return std::holds_alternative<Null>(data); }
  // The text of a string value, whatever its tag; nullptr otherwise.
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const Sequence* sequence() const { return std::get_if<Sequence>(&data); }
  const Mapping* mapping() const { return std::get_if<Mapping>(&data); }

  // Compares the data only: tags and positions are not part of a value's identity.
  friend bool operator==(const YamlValue& a, const YamlValue& b);
};

struct YamlEntry {
  YamlValue key;
  YamlValue value;

  friend bool operator==(const YamlEntry&, const YamlEntry&) = default;
};

// How error messages name a value that was not expected: by its kind alone
// ("integer", "string", "map", "unit value" and so on). The value itself is
// never shown: it may have come from an environment variable holding a secret.
std::string describe(const YamlValue& value);

}  // namespace tavrin::config
