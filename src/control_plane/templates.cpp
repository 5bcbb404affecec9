// Empty tables until the front-end build fills them.
#include "control_plane/templates.hpp"

#include <algorithm>

#include "logging/log.hpp"

namespace tavrin::control_plane::templates {

std::vector<std::string> embedded_template_list() { return {}; }

void sort_templates(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    if (a == "base.html" || b == "base.html") return a == "base.html" && b != "base.html";
    return a < b;
  });
}

std::optional<std::string> get_template_content(std::string_view name) {
  TAVRIN_LOG_ERROR("tavrin::control_plane::templates", "Template {} not found in embedded assets", name);
  return std::nullopt;
}

std::optional<EmbeddedFile> static_asset(std::string_view) { return std::nullopt; }

}  // namespace tavrin::control_plane::templates
