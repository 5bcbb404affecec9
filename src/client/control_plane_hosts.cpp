/*
 * Settles the host names the control plane serves from the first source that is present: the
 * keyword, then TAVRIN_CONTROL_PLANE_HOSTS as comma-separated text, then the queue file. When none
 * is present, the list is empty. Keyword and file values must be lists of str, and one template
 * reads both kinds through overloaded accessors. Each entry must pass http::served_host_name, and
 * every refusal names the setting and its source.
 */
#include "client/control_plane_hosts.hpp"

#include <fmt/format.h>

#include "config/yaml_value.hpp"
#include "context/queue_name.hpp"
#include "error/debug_text.hpp"
#include "error/error.hpp"
#include "http/host_rules.hpp"
#include "utils/env_text.hpp"

namespace tavrin::client {
namespace {

// The keyword, and the setting's name in every refusal.
constexpr std::string_view key = "control_plane_hosts";
constexpr const char* kEnvKey = "TAVRIN_CONTROL_PLANE_HOSTS";

// Entries as the server compares them; `source` says where they came from.
std::vector<std::string> served_names(const std::vector<std::string>& entries, std::string_view source) {
  std::vector<std::string> names;
  for (const std::string& entry : entries) {
    auto name = http::served_host_name(entry);
    if (!name) {
      throw TavrinError::invalid_argument(
          fmt::format("{} ({}): {} is no host name (a name, an IPv4 address or a bracketed IPv6 address, "
                      "without a port)",
                      key, source, debug_quoted(entry)));
    }
    names.push_back(std::move(*name));
  }
  return names;
}

// A keyword's and a queue file's value, read alike by listed_strings.
const std::vector<context::KwargValue>* items_of(const context::KwargValue& value) {
  // These overload pairs let listed_strings read a keyword value and a YAML value alike: each
  // returns null when the value is not of the asked-for shape.
  return value.sequence_items ? &*value.sequence_items : nullptr;
}
const std::string* text_of(const context::KwargValue& value) { return value.str_value ? &*value.str_value : nullptr; }
std::string type_of(const context::KwargValue& value) { return value.type_repr; }
const config::YamlValue::Sequence* items_of(const config::YamlValue& value) { return value.sequence(); }
const std::string* text_of(const config::YamlValue& value) { return value.string(); }
std::string type_of(const config::YamlValue& value) { return config::describe(value); }

// The texts of a list of strings; anything else is refused naming its type.
template <typename Value>
std::vector<std::string> listed_strings(const Value& value, std::string_view source) {
  const auto refuse = [source](const std::string& type) {
    return TavrinError::invalid_argument(fmt::format("{} ({}): expected a list of str, got {}", key, source, type));
  };
  const auto* items = items_of(value);
  // A single str is refused as well; "a" must be written as ["a"].
  if (!items) throw refuse(type_of(value));
  std::vector<std::string> entries;
  for (const Value& item : *items) {
    const std::string* text = text_of(item);
    // The message names the item's type followed by the type of its container.
    if (!text) throw refuse(type_of(item) + " in a " + type_of(value));
    entries.push_back(*text);
  }
  return entries;
}

std::vector<std::string> env_entries(std::string_view text) {
  std::vector<std::string> entries;
  // Empty or whitespace-only text gives no entries, rather than one empty entry.
  if (context::trim_whitespace(text).empty()) return entries;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    // On the last piece `comma` is npos, so the length wraps to a large value and substr takes the
    // rest of the text. For example, "a, b" gives "a" and "b".
    entries.emplace_back(context::trim_whitespace(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) return entries;
    start = comma + 1;
  }
}

}  // namespace

std::vector<std::string> resolve_control_plane_hosts(const context::Kwargs& kwargs, const logging::EnvLookup& env,
                                                     const std::optional<config::QueueConfig>& file) {
  // A keyword that is present always decides: one of the wrong shape is refused rather than passed
  // over for the environment.
  if (const auto it = kwargs.find(key); it != kwargs.end())
    return served_names(listed_strings(it->second, "keyword"), "keyword");
  // A variable set to empty text yields an empty list and still stops the queue file from being
  // consulted.
  if (const auto text = utils::env_text(env, kEnvKey)) return served_names(env_entries(*text), kEnvKey);
  if (file && file->control_plane_hosts)
    return served_names(listed_strings(*file->control_plane_hosts, "queue file"), "queue file");
  return {};
}

}  // namespace tavrin::client
