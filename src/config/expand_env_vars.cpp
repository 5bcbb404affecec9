#include <algorithm>
#include <regex>
#include <string>
#include <vector>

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

// The text being expanded, each byte marked when a variable's value brought
// it in. Values are often passwords: a reference touching a marked byte is
// expanded like any other but never named in the log.
struct MarkedText {
  std::string text;
  std::vector<bool> from_value;

  explicit MarkedText(std::string_view file_text) : text(file_text), from_value(text.size(), false) {}
  MarkedText() = default;

  bool touches_value(std::size_t begin, std::size_t end) const {
    return std::any_of(from_value.begin() + static_cast<std::ptrdiff_t>(begin),
                       from_value.begin() + static_cast<std::ptrdiff_t>(end), [](bool marked) { return marked; });
  }

  void append(const MarkedText& source, std::size_t begin, std::size_t end) {
    text.append(source.text, begin, end - begin);
    from_value.insert(from_value.end(), source.from_value.begin() + static_cast<std::ptrdiff_t>(begin),
                      source.from_value.begin() + static_cast<std::ptrdiff_t>(end));
  }

  void append_value(const std::string& value) {
    text += value;
    from_value.resize(text.size(), true);
  }
};

// Replaces the references in `working` written exactly as `reference`.
// Matching whole references keeps "$DB" from eating into "$DB_URL".
MarkedText replace_reference(const MarkedText& working, const std::string& reference, const std::string& value) {
  MarkedText out;
  std::size_t copied_to = 0;
  for (std::sregex_iterator it(working.text.begin(), working.text.end(), env_var_re()), end; it != end; ++it) {
    if (it->str() != reference) continue;
    const auto position = static_cast<std::size_t>(it->position());
    out.append(working, copied_to, position);
    out.append_value(value);
    copied_to = position + reference.size();
  }
  out.append(working, copied_to, working.text.size());
  return out;
}

MarkedText expand_pass(const MarkedText& input) {
  TAVRIN_LOG_DEBUG("tavrin::config", "expand_env_vars: checking content for env vars");
  MarkedText working = input;
  for (std::sregex_iterator it(input.text.begin(), input.text.end(), env_var_re()), end; it != end; ++it) {
    const auto& match = *it;
    const auto position = static_cast<std::size_t>(match.position());
    const bool loggable = !input.touches_value(position, position + static_cast<std::size_t>(match.length()));
    const std::string name = match[1].matched ? match[1].str() : match[2].str();
    if (loggable) TAVRIN_LOG_DEBUG("tavrin::config", "Found env var reference: {}", name);
    const auto value = utils::env_text(name.c_str());
    if (!value) {
      if (loggable) TAVRIN_LOG_DEBUG("tavrin::config", "Env var {} not found, keeping as-is", name);
      continue;
    }
    // The value itself is never logged.
    if (loggable) TAVRIN_LOG_DEBUG("tavrin::config", "Replacing {}", match.str());
    working = replace_reference(working, match.str(), *value);
  }
  return working;
}

}  // namespace

std::string QueueConfig::expand_env_vars(std::string_view text) { return expand_pass(MarkedText(text)).text; }

std::string QueueConfig::expand_env_vars_twice(std::string_view text) {
  return expand_pass(expand_pass(MarkedText(text))).text;
}

}  // namespace tavrin::config
