// Environment access that tests can replace.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavrin::logging {

// The value of a variable, or std::nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

EnvLookup process_env();

bool stdout_is_terminal();

}  // namespace tavrin::logging
