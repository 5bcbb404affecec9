// The page templates and front-end files built into the module (from web/),
// read without locks from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::control_plane::templates {

// One embedded file: its contents live in read-only memory for the whole run.
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// The names of the page templates ("base.html", ...), in byte order.
std::vector<std::string> embedded_template_list();

// Stable: "base.html" first, the other names in byte order, so a layout is
// registered before the pages that extend it.
void sort_templates(std::vector<std::string>& names);

// The template's text, or nothing (logged at ERROR) when it is missing or not UTF-8.
std::optional<std::string> get_template_content(std::string_view name);

// The front-end file of exactly that name (backslashes read as "/"), or nothing.
std::optional<EmbeddedFile> static_asset(std::string_view name);

}  // namespace tavrin::control_plane::templates
