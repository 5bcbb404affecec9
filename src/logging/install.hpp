// Setting up the process-wide log output from the environment, as module
// initialisation does on import.
#pragma once

#include <string>

#include "logging/env.hpp"
#include "logging/filter.hpp"
#include "logging/format.hpp"

namespace tavrin::logging {

struct Settings {
  Filter filter;
  OutputStyle style;
  // TAVRIN_LOG_FORMAT as given, "console" when unset.
  std::string format_name;
};

// TAVRIN_LOG; "info" when it is unset, blank or malformed (the whole value is dropped).
Filter filter_from_env(const EnvLookup& env = process_env());

// TAVRIN_LOG_FORMAT: exactly "logfmt" or "json", anything else is the console.
// TAVRIN_COLOR, console only: exactly "always" or "never", anything else
// follows whether standard output is a terminal.
Settings settings_from_env(const EnvLookup& env, bool stdout_terminal);

// Installs the log output once per process; the logfmt and JSON formats also
// turn text colouring off. A later call keeps the first setup, writes a notice
// to standard error and returns false.
bool install_from_env();

}  // namespace tavrin::logging
