/*
 * Reads client options from keyword arguments, falling back to environment variables named
 * TAVRIN_<KEY>, and turns queue-file seconds into durations. A keyword counts only when it has a
 * usable type; otherwise the environment is consulted. The explicit checks report that a value is
 * present, not what it is.
 */
#include "client/client_options.hpp"

#include <fmt/format.h>

#include "context/duration_parsing.hpp"
#include "context/duration_setting.hpp"
#include "context/kwarg_int.hpp"
#include "context/number_text.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "utils/env_text.hpp"
#include "utils/float_text.hpp"

namespace tavrin::client {

std::string config_env_key(std::string_view key) {
  std::string name = "TAVRIN_";
  // Only ASCII a-z is raised; digits and underscores stay as they are, so "worker_threads" becomes
  // "TAVRIN_WORKER_THREADS".
  for (const char c : key) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

std::optional<std::string> extract_kwarg_or_env_opt(const context::Kwargs& kwargs, std::string_view key,
                                                    const char* env_key, const logging::EnvLookup& env) {
  if (const auto it = kwargs.find(key); it != kwargs.end()) {
    if (it->second.str_value) return it->second.str_value;
    // A keyword of the wrong type does not end the lookup; after the warning the environment
    // variable is still tried.
    TAVRIN_LOG_WARN("tavrin::types", "Config '{}': type mismatch, falling back to env", key);
  }
  return utils::env_text(env, env_key);
}

bool has_explicit_u64(const context::Kwargs& kwargs, std::string_view key, const logging::EnvLookup& env) {
  // A keyword that cannot be read as u64 counts as absent here, so the environment can still make
  // the setting explicit.
  if (const auto it = kwargs.find(key); it != kwargs.end() && context::kwarg_as_u64(it->second)) return true;
  const auto text = utils::env_text(env, config_env_key(key).c_str());
  return text && context::parse_u64_text(*text);
}

bool has_explicit_duration(const context::Kwargs& kwargs, std::string_view key, const logging::EnvLookup& env) {
  if (const auto it = kwargs.find(key); it != kwargs.end() && context::read_duration_keyword(key, it->second).value)
    return true;
  const auto text = utils::env_text(env, config_env_key(key).c_str());
  // Only a reading that yields a value counts; a reading that gives a warning but no value leaves
  // the setting not explicit.
  return text && context::read_duration_env(key, *text).value;
}

Duration secs_to_duration(double seconds, std::string_view name) {
  if (const auto duration = context::duration_from_secs_f64(seconds)) return *duration;
  throw TavrinError::invalid_argument(fmt::format("{} must be finite, >= 0, and within Duration range, got {}", name,
                                                  utils::plain_float_text(seconds)));
}

void lay_queue_file_duration(Duration& setting, double seconds, std::string_view key, std::string_view name) {
  std::optional<context::DurationReading> held = context::held_past_duration_range(seconds);
  // A value past the range is held at the longest, so it never reaches secs_to_duration. NaN or a
  // negative value does reach it and throws before checked_duration runs.
  const context::DurationReading reading =
      held ? std::move(*held) : context::checked_duration(key, secs_to_duration(seconds, name), seconds);
  if (!reading.warning.empty()) TAVRIN_LOG_WARN("tavrin::context", "Queue file {}: {}", name, reading.warning);
  // A reading without a value leaves the current setting unchanged, after any warning has been
  // logged.
  if (reading.value) setting = *reading.value;
}

}  // namespace tavrin::client
