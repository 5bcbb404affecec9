/*
 * Finds the recurring schedule file and turns its text into one environment's task map. Parsing
 * runs in stages: the YAML document, its merge keys, every top-level section into its own TaskMap,
 * and finally parse_env_config_strict, which picks the environment's map. Each YAML stage has its
 * own try block, so the log says which stage failed before the YamlError is rethrown as
 * TavrinError::yaml.
 */
#include "scheduler/schedule_file.hpp"

#include <fmt/format.h>

#include "config/parse_env_config.hpp"
#include "config/text_file.hpp"
#include "config/yaml_document.hpp"
#include "config/yaml_error.hpp"
#include "config/yaml_merge.hpp"
#include "config/yaml_read.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "utils/env_text.hpp"

namespace tavrin::scheduler {
namespace {

using config::YamlValue;

constexpr const char* kDefaultPaths[] = {"recurring.yml", "config/recurring.yml"};

std::string key_of(const config::YamlEntry& entry, std::string_view path) {
  // Only string keys can name a task or an environment; any other key goes to fail_invalid_type
  // together with the path used in the message.
  if (const auto* key = entry.key.string()) return *key;
  config::fail_invalid_type(path, entry.key, "a string key");
}

TaskMap read_section(const YamlValue& section, const std::string& path) {
  TaskMap tasks;
  // An empty section such as a bare "production:" yields no tasks instead of an error; any other
  // non-map value is rejected.
  if (section.is_null()) return tasks;
  const auto* entries = section.mapping();
  if (!entries) config::fail_invalid_type(path, section, "a map of tasks");
  for (const auto& entry : *entries) {
    const std::string name = key_of(entry, path);
    // Each entry's error path joins the environment and task name, so a bad field points to both.
    const std::string at = config::field_path(path, name);
    // A repeated task name keeps the later entry, because insert_or_assign overwrites it.
    tasks.insert_or_assign(name, context::read_scheduled_entry(entry.value, at));
  }
  return tasks;
}

// Every section is read, so a bad entry fails the file whichever is chosen.
std::map<std::string, TaskMap> read_sections(const YamlValue& document) {
  std::map<std::string, TaskMap> sections;
  if (document.is_null()) return sections;
  const auto* entries = document.mapping();
  if (!entries) config::fail_invalid_type("", document, "a map of environments");
  for (const auto& entry : *entries) {
    const std::string name = key_of(entry, "");
    sections.insert_or_assign(name, read_section(entry.value, name));
  }
  return sections;
}

}  // namespace

std::optional<std::string> find_schedule_path() {
  for (const char* variable : {"RECURRING_SCHEDULE", "TAVRIN_RECURRING_SCHEDULE"}) {
    // The first variable that is set wins, and its value is returned without checking that the
    // file exists; only the default names are tested.
    if (auto value = utils::env_text(variable)) return value;
  }
  for (const char* path : kDefaultPaths) {
    if (config::path_exists(path)) return path;
  }
  return std::nullopt;
}

TaskMap parse_schedule_file(std::string_view text) {
  YamlValue document;
  try {
    document = config::parse_yaml_document(text);
  } catch (const config::YamlError& error) {
    TAVRIN_LOG_ERROR("tavrin::scheduler", "Failed to parse schedule file: {}", error.what());
    throw TavrinError::yaml(error);
  }
  try {
    document = config::apply_merge_keys(std::move(document));
  } catch (const config::YamlError& error) {
    TAVRIN_LOG_ERROR("tavrin::scheduler", "Failed to apply YAML merge keys in schedule file: {}", error.what());
    throw TavrinError::yaml(error);
  }
  std::map<std::string, TaskMap> sections;
  try {
    sections = read_sections(document);
  } catch (const config::YamlError& error) {
    TAVRIN_LOG_ERROR("tavrin::scheduler", "Failed to parse schedule file: {}", error.what());
    throw TavrinError::yaml(error);
  }
  // The environment is chosen only after every section was read, so a malformed entry in an unused
  // environment has already failed above.
  TaskMap tasks = config::parse_env_config_strict(sections, std::nullopt);
  TAVRIN_LOG_INFO("tavrin::scheduler", "Loaded {} scheduled tasks", tasks.size());
  return tasks;
}

std::optional<Schedule> load_schedule(const std::optional<std::string>& path) {
  if (!path) {
    TAVRIN_LOG_INFO("tavrin::scheduler", "No schedule file found, running without scheduled tasks");
    return std::nullopt;
  }
  TAVRIN_LOG_INFO("tavrin::scheduler", "Loading schedule from: {}", *path);
  std::string text;
  try {
    text = config::read_utf8_file(*path);
  } catch (const TavrinError& error) {
    const std::exception* cause = error.wrapped();
    // The wrapped cause, when there is one, gives the more specific text; the bare rethrow keeps
    // the original TavrinError for the caller.
    TAVRIN_LOG_ERROR("tavrin::scheduler", "Failed to read schedule file {}: {}", *path,
                     cause ? cause->what() : error.message());
    throw;
  }
  return Schedule{parse_schedule_file(text)};
}

}  // namespace tavrin::scheduler
