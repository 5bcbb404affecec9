/*
 * Reads the filter, output format and console colouring from the environment and applies them to
 * the process-wide logger, with an atomic flag letting only the first installation in a process
 * take effect.
 */
#include "logging/install.hpp"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "logging/logger.hpp"
#include "logging/text_colour.hpp"

namespace tavrin::logging {
namespace {

std::atomic<bool> g_installed{false};

}  // namespace

Filter filter_from_env(const EnvLookup& env) {
  const auto value = env("TAVRIN_LOG");
  // Blank means nothing but spaces, tabs, carriage returns and newlines.
  if (value && value->find_first_not_of(" \t\r\n") != std::string::npos) {
    if (auto filter = Filter::parse(*value)) return std::move(*filter);
  }
  return *Filter::parse("info");
}

Settings settings_from_env(const EnvLookup& env, bool stdout_terminal) {
  Settings settings{filter_from_env(env), {}, env("TAVRIN_LOG_FORMAT").value_or("console")};
  if (settings.format_name == "logfmt") {
    settings.style.format = Format::Logfmt;
  } else if (settings.format_name == "json") {
    settings.style.format = Format::Json;
  } else {
    const auto colour = env("TAVRIN_COLOR");
    // An unset TAVRIN_COLOR equals neither word and so follows the terminal test; never gives off
    // even on a terminal.
    settings.style.colour = colour == "always" || (colour != "never" && stdout_terminal);
  }
  return settings;
}

bool install_from_env() {
  auto settings = settings_from_env(process_env(), stdout_is_terminal());
  // Settings are read first so the notice can name the ignored format; exchange lets exactly one
  // caller see false and install.
  if (g_installed.exchange(true)) {
    const auto notice =
        fmt::format("tavrin: a log subscriber was already initialised, TAVRIN_LOG_FORMAT={} ignored\n",
                    settings.format_name);
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, notice.data(), notice.size());
    return false;
  }
  // Console leaves paint() to the environment's decision; the other formats switch it off so no
  // colour sequences enter their message values.
  if (settings.style.format != Format::Console) set_text_colouring(false);
  replace_output_style(settings.style);
  replace_filter(std::move(settings.filter));
  return true;
}

}  // namespace tavrin::logging
