// Choosing one environment's section of a configuration file whose top level
// holds one section per environment (development, production, ...).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::config {

namespace detail {

// `env` when given (also when empty), else TAVRIN_ENV, else "development";
// logs the choice.
std::string chosen_environment(const std::optional<std::string>& env);
void log_loaded_environment(const std::string& name);
[[noreturn]] void fail_environment_not_found(const std::string& name, const std::vector<std::string>& available);

}  // namespace detail

// A copy of the section named by the chosen environment (exact,
// case-sensitive match). Throws TavrinError::Config naming the environment
// and every section when there is none.
template <typename Section>
Section parse_env_config_strict(const std::map<std::string, Section>& sections, const std::optional<std::string>& env) {
  const std::string name = detail::chosen_environment(env);
  if (const auto it = sections.find(name); it != sections.end()) {
    detail::log_loaded_environment(name);
    return it->second;
  }
  std::vector<std::string> available;
  for (const auto& [section_name, section] : sections) available.push_back(section_name);
  detail::fail_environment_not_found(name, available);
}

}  // namespace tavrin::config
