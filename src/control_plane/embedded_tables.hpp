// The tables the build generates from web/ (cmake/embed_web_files.py), and
// the lookups over any such table, so tests can bring tables of their own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "control_plane/templates.hpp"

namespace tavrin::control_plane::templates {

// Each sorted by name in byte order.
std::span<const EmbeddedFile> embedded_templates();
std::span<const EmbeddedFile> embedded_static_files();

// Bisection over a table sorted by name; backslashes in `name` read as "/".
std::optional<EmbeddedFile> find_embedded(std::span<const EmbeddedFile> table, std::string_view name);

// get_template_content over `table`.
std::optional<std::string> template_content(std::span<const EmbeddedFile> table, std::string_view name);

}  // namespace tavrin::control_plane::templates
