// The page templates and front-end files compiled into the module: lookups
// over two read-only tables, sorted by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::control_plane::templates {

// The names of the embedded page templates, in table order.
std::vector<std::string> embedded_template_list();
// "base.html" first, the others in byte order: each registration resolves
// what the templates registered before it extend or import.
void sort_templates(std::vector<std::string>& names);
// The template's text, or nothing (logged) when it is missing or not UTF-8.
std::optional<std::string> get_template_content(std::string_view name);

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// The front-end file of exactly that name, or nothing.
std::optional<EmbeddedFile> static_asset(std::string_view name);

}  // namespace tavrin::control_plane::templates
