#include <regex>
#include <string>

#include "utils/env_text.hpp"
#include "config/queue_config.hpp"
#include "logging/log.hpp"

namespace tavrin::config {

namespace {

// ${NAME} or $NAME; the braced form wins where both could start.
const std::regex& env_var_re() {
  static const std::regex re(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)\}|\$([A-Za-z_][A-Za-z0-9_]*))");
  return re;
}

// Replaces the references in `text` written exactly as `reference`. Matching
// whole references keeps "$DB" from eating into "$DB_URL".
std::string replace_reference(const std::string& text, const std::string& reference, const std::string& value) {
  std::string out;
  auto copied_to = text.begin();
  for (std::sregex_iterator it(text.begin(), text.end(), env_var_re()), end; it != end; ++it) {
    const auto& match = (*it)[0];
    if (match.str() != reference) continue;
    out.append(copied_to, match.first);
    out += value;
    copied_to = match.second;
  }
  out.append(copied_to, text.end());
  return out;
}

}  // namespace

std::string QueueConfig::expand_env_vars(std::string_view text) {
  TAVRIN_LOG_DEBUG("tavrin::config", "expand_env_vars: checking content for env vars");
  const std::string input(text);
  std::string working = input;
  for (std::sregex_iterator it(input.begin(), input.end(), env_var_re()), end; it != end; ++it) {
    const auto& match = *it;
    const std::string name = match[1].matched ? match[1].str() : match[2].str();
    TAVRIN_LOG_DEBUG("tavrin::config", "Found env var reference: {}", name);
    const auto value = utils::env_text(name.c_str());
    if (!value) {
      TAVRIN_LOG_DEBUG("tavrin::config", "Env var {} not found, keeping as-is", name);
      continue;
    }
    // The value is not logged: it is often a password.
    TAVRIN_LOG_DEBUG("tavrin::config", "Replacing {}", match.str());
    working = replace_reference(working, match.str(), *value);
  }
  return working;
}

}  // namespace tavrin::config
