/*
 * Uses the real process environment: getenv values are copied into strings, and stdout is checked
 * with isatty.
 */
#include "logging/env.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tavrin::logging {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace tavrin::logging
