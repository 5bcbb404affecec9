#include "client/client_options.hpp"

#include <cmath>

#include <fmt/format.h>

#include "client/client_error.hpp"

#include "context/duration_parsing.hpp"
#include "context/kwarg_int.hpp"
#include "context/number_text.hpp"
#include "logging/log.hpp"
#include "utils/env_text.hpp"

namespace tavrin::client {

std::string config_env_key(std::string_view key) {
  std::string name = "TAVRIN_";
  for (const char c : key) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

std::optional<std::string> extract_kwarg_or_env_opt(const context::Kwargs& kwargs, std::string_view key,
                                                    const char* env_key, const logging::EnvLookup& env) {
  if (const auto it = kwargs.find(key); it != kwargs.end()) {
    if (it->second.str_value) return it->second.str_value;
    TAVRIN_LOG_WARN("tavrin::types", "Config '{}': type mismatch, falling back to env", key);
  }
  return utils::env_text(env, env_key);
}

bool has_explicit_u64(const context::Kwargs& kwargs, std::string_view key, const logging::EnvLookup& env) {
  if (const auto it = kwargs.find(key); it != kwargs.end() && context::kwarg_as_u64(it->second)) return true;
  const auto text = utils::env_text(env, config_env_key(key).c_str());
  return text && context::parse_u64_text(*text);
}

bool has_explicit_duration(const context::Kwargs& kwargs, std::string_view key, const logging::EnvLookup& env) {
  if (const auto it = kwargs.find(key); it != kwargs.end() && context::parse_py_duration(it->second)) return true;
  const auto text = utils::env_text(env, config_env_key(key).c_str());
  return text && context::parse_duration_f64_env(*text);
}

Duration secs_to_duration(double seconds, std::string_view name) {
  if (const auto duration = context::duration_from_secs_f64(seconds)) return *duration;
  throw_value_error(fmt::format("{} must be finite, >= 0, and within Duration range, got {}", name,
                                          plain_float_text(seconds)));
}

std::string plain_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // fmt gives the shortest digits that read back, sometimes with an exponent.
  const std::string shortest = fmt::format("{}", value);
  const auto e = shortest.find('e');
  if (e == std::string::npos) return shortest;

  const bool negative = shortest[0] == '-';
  std::string digits;
  int point = -1;  // digits before the decimal point in the mantissa
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (shortest[i] == '.') point = static_cast<int>(digits.size());
    else digits += shortest[i];
  }
  if (point < 0) point = static_cast<int>(digits.size());
  point += std::stoi(shortest.substr(e + 1));

  std::string text = negative ? "-" : "";
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

}  // namespace tavrin::client
