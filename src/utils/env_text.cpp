/*
 * Reads a variable through a lookup and drops it when it is unset or not valid UTF-8. The
 * one-argument form uses the process environment.
 */
#include "utils/env_text.hpp"

#include "utils/utf8.hpp"

namespace tavrin::utils {

std::optional<std::string> env_text(const logging::EnvLookup& env, const char* name) {
  std::optional<std::string> text = env(name);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> env_text(const char* name) { return env_text(logging::process_env(), name); }

}  // namespace tavrin::utils
