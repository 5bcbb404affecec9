// The recurring entry that a manual run of a task hands to the scheduler's
// enqueue, built from the task's row.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "config/yaml_value.hpp"
#include "context/scheduled_entry.hpp"
#include "query_builder/admin_recurring.hpp"

namespace tavrin::admin {

// The task's class (empty when missing), queue and priority; its arguments
// when they are a JSON array, each element as the equal YAML value; no
// schedule (the enqueue does not read it).
context::ScheduledEntry recurring_entry(const std::string& key, const query_builder::admin_recurring::Task& task);

// Integers stay integers, objects become mappings with text keys.
config::YamlValue yaml_from_json(const nlohmann::json& value);

}  // namespace tavrin::admin
