// A recurring task's `args` from the schedule file as the JSON array that the
// job document and the recurring-tasks table keep.
#pragma once

#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/yaml_value.hpp"

namespace tavrin::recurring {

// An empty array without args. Scalar mapping keys become their text.
// Throws std::invalid_argument for a value JSON cannot hold: a mapping key
// that is a sequence or a mapping, a NaN or an infinite number.
nlohmann::json task_arguments_json(const std::optional<std::vector<config::YamlValue>>& args);

}  // namespace tavrin::recurring
