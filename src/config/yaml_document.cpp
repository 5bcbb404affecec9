#include "config/yaml_document.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "config/yaml_error.hpp"
#include "config/yaml_scalar.hpp"
#include "error/debug_text.hpp"

namespace tavrin::config {

namespace {

constexpr int kMaxDepth = 128;
// A text holds at most about one value per byte; aliases may add this many.
constexpr std::size_t kValuesBeyondText = 100'000;
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
constexpr std::string_view kStringTag = "tag:yaml.org,2002:str";

YamlMark mark_of(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return {mark.line + 1, mark.column + 1};
}

// Tags of the core schema only choose the type; "?" marks a plain scalar and
// "!" a quoted one (or an explicit non-specific tag).
bool is_custom_tag(const std::string& tag) {
  return !tag.empty() && tag != "?" && tag != "!" && !tag.starts_with(kCoreTagPrefix);
}

decltype(YamlValue::data) scalar_data(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  if (tag == "!" || tag == kStringTag) return node.Scalar();
  return resolve_plain_scalar(node.Scalar());
}

std::string key_text(const YamlValue& key) {
  if (const auto* text = key.string()) return debug_quoted(*text);
  return describe(key);
}

// Aliases share their node in the parser's graph but become copies here, so
// a few nested aliases can stand for billions of values. Every value counts
// against a budget that a text without aliases can never exhaust.
class Converter {
 public:
  explicit Converter(std::size_t text_size) : limit_(kValuesBeyondText + text_size) {}

  YamlValue convert(const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) fail_at("", mark_of(node.Mark()), "recursion limit exceeded");
    if (++converted_ > limit_) {
      fail_at("", mark_of(node.Mark()), fmt::format("aliases expand the document beyond {} values", limit_));
    }
    YamlValue value;
    value.mark = mark_of(node.Mark());
    if (is_custom_tag(node.Tag())) value.tag = node.Tag();
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        break;
      case YAML::NodeType::Scalar:
        value.data = scalar_data(node);
        break;
      case YAML::NodeType::Sequence: {
        YamlValue::Sequence items;
        items.reserve(node.size());
        for (const auto& item : node) items.push_back(convert(item, depth + 1));
        value.data = std::move(items);
        break;
      }
      case YAML::NodeType::Map: {
        YamlValue::Mapping entries;
        entries.reserve(node.size());
        for (const auto& pair : node) {
          YamlEntry entry{convert(pair.first, depth + 1), convert(pair.second, depth + 1)};
          for (const auto& earlier : entries) {
            if (earlier.key == entry.key) {
              fail_at("", entry.key.mark, fmt::format("duplicate entry with key {}", key_text(entry.key)));
            }
          }
          entries.push_back(std::move(entry));
        }
        value.data = std::move(entries);
        break;
      }
    }
    return value;
  }

 private:
  std::size_t limit_;
  std::size_t converted_ = 0;
};

}  // namespace

YamlValue parse_yaml_document(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    fail_at("", mark_of(e.mark), e.msg);
  }
  if (documents.empty()) fail_at("", {}, "EOF while parsing a value");
  if (documents.size() > 1) {
    fail_at("", {}, "deserializing from YAML containing more than one document is not supported");
  }
  return Converter(text.size()).convert(documents.front(), 0);
}

}  // namespace tavrin::config
