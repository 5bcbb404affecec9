// One recurring task of the recurring schedule file: the job class to
// enqueue, when (a cron expression or an English phrase) and how.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml_value.hpp"
#include "cron/schedule.hpp"

namespace tavrin::context {

struct ScheduledEntry {
  std::string class_name;  // YAML key "class"
  std::string schedule;
  std::optional<std::vector<config::YamlValue>> args;
  std::optional<std::string> key;
  std::optional<std::string> queue;
  std::optional<std::int32_t> priority;

  // The schedule as a cron pattern. A phrase the English converter knows is
  // replaced by its cron text without the year field (logged at DEBUG); any
  // other text is parsed as written, with 5 fields (second 0) or 6. Throws
  // TavrinError InvalidCron with the parser's message.
  cron::Schedule as_cron() const;
};

// A schedule text as the scheduler reads it (see ScheduledEntry::as_cron),
// without logging. Throws TavrinError InvalidCron.
cron::Schedule parse_schedule(std::string_view schedule);

// Reads one entry from its YAML mapping; `path` names it in errors. Keys other
// than the six are ignored. Throws config::YamlError.
ScheduledEntry read_scheduled_entry(const config::YamlValue& value, std::string_view path);

// ScheduledEntry { class: "Job", schedule: "@hourly", args: None, key: Some("k"), queue: None, priority: Some(3) }
std::string debug_string(const ScheduledEntry& entry);

}  // namespace tavrin::context
