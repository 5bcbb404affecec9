#include "client/control_plane_hosts.hpp"

#include <fmt/format.h>

#include "context/queue_name.hpp"
#include "error/debug_text.hpp"
#include "error/error.hpp"
#include "http/host_rules.hpp"
#include "utils/env_text.hpp"

namespace tavrin::client {
namespace {

// The keyword, and the setting's name in every refusal.
constexpr std::string_view key = "control_plane_hosts";
constexpr const char* kEnvKey = "TAVRIN_CONTROL_PLANE_HOSTS";

// Entries as the server compares them; `source` says where they came from.
std::vector<std::string> served_names(const std::vector<std::string>& entries, std::string_view source) {
  std::vector<std::string> names;
  for (const std::string& entry : entries) {
    auto name = http::served_host_name(entry);
    if (!name) {
      throw TavrinError::invalid_argument(
          fmt::format("{} ({}): {} is no host name (a name, an IPv4 address or a bracketed IPv6 address, "
                      "without a port)",
                      key, source, debug_quoted(entry)));
    }
    names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::string> keyword_entries(const context::KwargValue& value) {
  const auto refuse = [](const std::string& type) {
    return TavrinError::invalid_argument(fmt::format("{} (keyword): expected a list of str, got {}", key, type));
  };
  if (!value.sequence_items) throw refuse(value.type_repr);
  std::vector<std::string> entries;
  for (const context::KwargValue& item : *value.sequence_items) {
    if (!item.str_value) throw refuse(item.type_repr + " in a " + value.type_repr);
    entries.push_back(*item.str_value);
  }
  return entries;
}

std::vector<std::string> env_entries(std::string_view text) {
  std::vector<std::string> entries;
  if (context::trim_whitespace(text).empty()) return entries;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    entries.emplace_back(context::trim_whitespace(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) return entries;
    start = comma + 1;
  }
}

}  // namespace

std::vector<std::string> resolve_control_plane_hosts(const context::Kwargs& kwargs, const logging::EnvLookup& env,
                                                     const std::optional<config::QueueConfig>& file) {
  if (const auto it = kwargs.find(key); it != kwargs.end()) return served_names(keyword_entries(it->second), "keyword");
  if (const auto text = utils::env_text(env, kEnvKey)) return served_names(env_entries(*text), kEnvKey);
  if (file && file->control_plane_hosts) return served_names(*file->control_plane_hosts, "queue file");
  return {};
}

}  // namespace tavrin::client
