#include "config/queue_config.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/env_text.hpp"
#include "config/queue_file_readers.hpp"
#include "config/text_file.hpp"
#include "config/yaml_document.hpp"
#include "config/yaml_error.hpp"
#include "config/yaml_merge.hpp"
#include "error/error.hpp"
#include "config/parse_env_config.hpp"

namespace tavrin::config {

namespace {

constexpr std::array<const char*, 2> kDefaultPaths = {"queue.yml", "config/queue.yml"};

std::string locate_queue_file() {
  if (const auto configured = utils::env_text("TAVRIN_CONFIG")) {
    if (path_exists(*configured)) return *configured;
    throw TavrinError::config(fmt::format("Config file specified in TAVRIN_CONFIG not found: {}", *configured));
  }
  for (const char* path : kDefaultPaths) {
    if (path_exists(path)) return path;
  }
  throw TavrinError::config(
      fmt::format("Config file not found. Searched: TAVRIN_CONFIG env var, {}", fmt::join(kDefaultPaths, ", ")));
}

std::string read_text_file(const std::string& path) {
  if (!path_exists(path)) throw TavrinError::config(fmt::format("Config file not found: {}", path));
  return read_utf8_file(path);
}

constexpr std::string_view kHostsKey = "control_plane_hosts";

// `workers`, `dispatchers` or `database` at the top make a document flat;
// `name` alone does not. The dashboard's host names do only where nothing
// beside them is an environment section: a key of no record field that holds
// a mapping or nothing, as a section does.
bool is_flat(const YamlValue::Mapping& top) {
  bool hosts = false;
  bool section = false;
  for (const auto& entry : top) {
    const auto* key = entry.key.string();
    if (!key) continue;
    if (*key == "workers" || *key == "dispatchers" || *key == "database") return true;
    if (*key == kHostsKey) {
      hosts = true;
    } else if (*key != "name" && (entry.value.mapping() || entry.value.is_null())) {
      section = true;
    }
  }
  return hosts && !section;
}

}  // namespace

bool QueueConfig::file_configured() {
  if (utils::env_text("TAVRIN_CONFIG")) return true;
  return std::any_of(kDefaultPaths.begin(), kDefaultPaths.end(), [](const char* path) { return path_exists(path); });
}

QueueConfig QueueConfig::find(const std::optional<std::string>& env) {
  const std::string text = read_text_file(locate_queue_file());
  return parse_yaml(expand_env_vars_twice(text), env);
}

QueueConfig QueueConfig::parse_yaml(std::string_view text, const std::optional<std::string>& env) {
  try {
    const YamlValue document = apply_merge_keys(parse_yaml_document(text));
    const auto* top = document.mapping();
    if (!top || is_flat(*top)) return read_queue_config(document, "");

    std::map<std::string, YamlValue> sections;
    const YamlValue* shared_hosts = nullptr;
    for (const auto& entry : *top) {
      const auto* key = entry.key.string();
      if (!key) continue;
      if (*key == kHostsKey) {
        shared_hosts = &entry.value;
      } else {
        sections.emplace(*key, entry.value);
      }
    }
    QueueConfig config = read_queue_config(config::parse_env_config_strict(sections, env), "");
    // The top-level list serves every environment; a section's own decides
    // for its environment, as one source decides elsewhere: never merged.
    if (shared_hosts && !config.control_plane_hosts) config.control_plane_hosts = *shared_hosts;
    return config;
  } catch (const YamlError& error) {
    throw TavrinError::yaml(error);
  }
}

}  // namespace tavrin::config
