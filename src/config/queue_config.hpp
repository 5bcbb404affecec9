// The queue file (queue.yml): the application's name, database section,
// worker and dispatcher process entries and the host names the dashboard is
// served under, written once or per environment.
// Every field is optional and has no default here: an absent field leaves
// the runtime settings' value in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/queue_selector.hpp"
#include "config/yaml_value.hpp"

namespace tavrin::config {

struct DatabaseConfig {
  std::string url;

  bool operator==(const DatabaseConfig&) const = default;
};

struct WorkerConfig {
  std::optional<QueueSelector> queues;
  std::optional<std::uint32_t> threads;
  std::optional<double> polling_interval;  // seconds
  std::optional<std::uint32_t> processes;  // process slots this entry stands for

  bool operator==(const WorkerConfig&) const = default;
};

struct DispatcherConfig {
  std::optional<double> polling_interval;  // seconds
  std::optional<std::uint64_t> batch_size;
  std::optional<double> concurrency_maintenance_interval;  // seconds
  std::optional<bool> concurrency_maintenance;
  std::optional<std::uint32_t> processes;

  bool operator==(const DispatcherConfig&) const = default;
};

struct QueueConfig {
  std::optional<std::string> name;
  std::optional<DatabaseConfig> database;
  std::optional<std::vector<WorkerConfig>> workers;  // an empty list is not an absent one
  std::optional<std::vector<DispatcherConfig>> dispatchers;
  // The dashboard's names behind a proxy, as written (null too): the client
  // refuses anything but a list of strings as it refuses a bad name.
  std::optional<YamlValue> control_plane_hosts;

  bool operator==(const QueueConfig&) const = default;

  // Locates and reads the file afresh: TAVRIN_CONFIG, else "queue.yml", else
  // "config/queue.yml" in the working directory. The text is expanded with
  // expand_env_vars_twice, then parsed with parse_yaml. Throws TavrinError (Config, Io or Yaml).
  static QueueConfig find(const std::optional<std::string>& env);
  // Whether find() has a file to look at: TAVRIN_CONFIG is set or a default
  // path exists. Tells "no queue file at all" from an unusable one.
  static bool file_configured();

  // A document holding `workers`, `dispatchers` or `database` at the top, or
  // `control_plane_hosts` with no environment section beside it, is the
  // configuration itself; otherwise its top level holds one section per
  // environment and config::parse_env_config_strict picks one. A top-level
  // `control_plane_hosts` then serves every section without a list of its
  // own. Throws TavrinError (Yaml, or Config for a missing section).
  static QueueConfig parse_yaml(std::string_view text, const std::optional<std::string>& env);

  // One pass over `text` replacing $NAME and ${NAME} by the variable's value;
  // references to unset variables stay as written.
  static std::string expand_env_vars(std::string_view text);
  // Two passes, so that a reference a variable's value brings in is expanded
  // too. The second pass names only references written in `text` itself:
  // nothing a value brought in is logged.
  static std::string expand_env_vars_twice(std::string_view text);
};

}  // namespace tavrin::config
