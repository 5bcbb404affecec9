// The records of the queue file read from parsed YAML. Each throws YamlError.
#pragma once

#include <string_view>

#include "config/queue_config.hpp"
#include "config/yaml_value.hpp"

namespace tavrin::config {

// "*" is All, any other string Single, a sequence of strings List. Its two
// errors carry their text alone, without path or position.
QueueSelector read_queue_selector(const YamlValue& value);

// Null reads as a record with every field absent; unknown keys are ignored.
QueueConfig read_queue_config(const YamlValue& value, std::string_view path);
WorkerConfig read_worker_config(const YamlValue& value, std::string_view path);
DispatcherConfig read_dispatcher_config(const YamlValue& value, std::string_view path);
// `url` is required.
DatabaseConfig read_database_config(const YamlValue& value, std::string_view path);

}  // namespace tavrin::config
