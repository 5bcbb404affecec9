/*
 * Holds the non-template parts of parse_env_config_strict: choosing and logging the environment
 * name, logging a match, and throwing a config error that lists the sections.
 */
#include "config/parse_env_config.hpp"

#include <fmt/format.h>

#include "utils/env_text.hpp"
#include "error/debug_text.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"

namespace tavrin::config::detail {

std::string chosen_environment(const std::optional<std::string>& env) {
  std::string name = env ? *env : utils::env_text("TAVRIN_ENV").value_or("development");
  TAVRIN_LOG_INFO("tavrin::utils", "Using environment: {}", name);
  return name;
}

void log_loaded_environment(const std::string& name) {
  TAVRIN_LOG_INFO("tavrin::utils", "Loaded configuration from environment '{}'", name);
}

void fail_environment_not_found(const std::string& name, const std::vector<std::string>& available) {
  std::string list;
  // The separator goes before every name but the first, so an empty map lists nothing between the
  // brackets.
  for (const auto& section : available) list += (list.empty() ? "" : ", ") + debug_quoted(section);
  throw TavrinError::config(
      fmt::format("Environment '{}' not found in config. Available environments: [{}]", name, list));
}

}  // namespace tavrin::config::detail
