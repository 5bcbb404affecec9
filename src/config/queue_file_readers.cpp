/*
 * Turns a parsed YAML tree into the queue file's records. Each record reader hands read_fields a
 * callback that matches keys by name, so unknown keys fall through every branch. Nested records
 * are read through read_optional and read_list, with a dotted or indexed path for error text.
 * read_queue_selector is the only reader that takes no path.
 */
#include "config/queue_file_readers.hpp"

#include "config/yaml_error.hpp"
#include "config/yaml_read.hpp"

namespace tavrin::config {

QueueSelector read_queue_selector(const YamlValue& value) {
  // A tagged scalar is not a plain string here: the selector reads the value
  // as it stands, tag included. Only list entries lose their tags.
  if (const auto* text = value.string(); text && value.tag.empty()) {
    return *text == "*" ? QueueSelector::all() : QueueSelector::single(*text);
  }
  // The list keeps its order and any duplicates, and each entry becomes a plain name, even "*":
  // ["*"] is a List, not All.
  if (const auto* sequence = value.sequence(); sequence && value.tag.empty()) {
    std::vector<std::string> entries;
    for (const auto& element : *sequence) {
      const auto* name = element.string();
      if (!name) throw YamlError("Queue name must be a string");
      entries.push_back(*name);
    }
    return QueueSelector::list(std::move(entries));
  }
  throw YamlError("Queues must be '*', a string, or a list of strings");
}

WorkerConfig read_worker_config(const YamlValue& value, std::string_view path) {
  WorkerConfig worker;
  read_fields(value, path, "WorkerConfig", [&](const std::string& key, const YamlValue& field, const std::string& at) {
    if (key == "queues") {
      // A null queues value leaves the field absent instead of failing; anything else must be a
      // valid selector.
      if (!field.is_null()) worker.queues = read_queue_selector(field);
    } else if (key == "threads") {
      worker.threads = read_optional(field, at, read_u32);
    } else if (key == "polling_interval") {
      worker.polling_interval = read_optional(field, at, read_f64);
    } else if (key == "processes") {
      worker.processes = read_optional(field, at, read_u32);
    }
  });
  return worker;
}

DispatcherConfig read_dispatcher_config(const YamlValue& value, std::string_view path) {
  DispatcherConfig dispatcher;
  read_fields(value, path, "DispatcherConfig",
              [&](const std::string& key, const YamlValue& field, const std::string& at) {
                if (key == "polling_interval") {
                  dispatcher.polling_interval = read_optional(field, at, read_f64);
                } else if (key == "batch_size") {
                  dispatcher.batch_size = read_optional(field, at, read_u64);
                } else if (key == "concurrency_maintenance_interval") {
                  dispatcher.concurrency_maintenance_interval = read_optional(field, at, read_f64);
                } else if (key == "concurrency_maintenance") {
                  dispatcher.concurrency_maintenance = read_optional(field, at, read_bool);
                } else if (key == "processes") {
                  dispatcher.processes = read_optional(field, at, read_u32);
                }
              });
  return dispatcher;
}

DatabaseConfig read_database_config(const YamlValue& value, std::string_view path) {
  std::optional<std::string> url;
  read_fields(value, path, "DatabaseConfig", [&](const std::string& key, const YamlValue& field, const std::string& at) {
    if (key == "url") url = read_string(field, at);
  });
  // Reached when no url key was seen, including for a null record, which read_fields skips
  // entirely; the error points at the record's own position.
  if (!url) fail_missing_field(value, path, "url");
  return {std::move(*url)};
}

QueueConfig read_queue_config(const YamlValue& value, std::string_view path) {
  QueueConfig config;
  read_fields(value, path, "QueueConfig", [&](const std::string& key, const YamlValue& field, const std::string& at) {
    if (key == "name") {
      config.name = read_optional(field, at, read_string);
    } else if (key == "database") {
      config.database = read_optional(field, at, read_database_config);
    } else if (key == "workers" && !field.is_null()) {
      config.workers = read_list(field, at, read_worker_config);
    } else if (key == "dispatchers" && !field.is_null()) {
      config.dispatchers = read_list(field, at, read_dispatcher_config);
    } else if (key == "control_plane_hosts") {
      // Hosts are kept as written, null included, and no type is enforced here.
      config.control_plane_hosts = field;
    }
  });
  return config;
}

}  // namespace tavrin::config
