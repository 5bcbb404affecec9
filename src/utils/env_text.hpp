// Environment variables as Unicode text: a variable that is unset or not valid
// UTF-8 counts as absent.
#pragma once

#include <optional>
#include <string>

#include "logging/env.hpp"

namespace tavrin::utils {

std::optional<std::string> env_text(const logging::EnvLookup& env, const char* name);
// From the process environment.
std::optional<std::string> env_text(const char* name);

}  // namespace tavrin::utils
