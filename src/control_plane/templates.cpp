/*
 * Looks up embedded files by name with a binary search over tables sorted by name, and hands out a
 * template's text only once all of it decodes as UTF-8. The template names and the layout-first
 * order serve template registration, and static_asset runs the same lookup over the front-end
 * table.
 */
#include "control_plane/templates.hpp"

#include <algorithm>

#include "control_plane/embedded_tables.hpp"
#include "logging/log.hpp"
#include "utils/utf8.hpp"

namespace tavrin::control_plane::templates {

namespace {

constexpr const char* templates_log_target = "tavrin::control_plane::templates";
constexpr std::string_view layout_template = "base.html";

// Where the text stops being UTF-8, or nothing when all of it is.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  // Steps forward by each decoded point's length; the result is the byte offset of the first
  // sequence decode_utf8 marks invalid, so "ab\xFF" gives 2.
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint point = decode_utf8(text, pos);
    if (!point.valid) return pos;
    pos += point.length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EmbeddedFile> find_embedded(std::span<const EmbeddedFile> table, std::string_view name) {
  // Backslashes become "/" on a copy of the name, so "css\\app.css" and "css/app.css" find the
  // same entry.
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  // lower_bound needs the table sorted by name in byte order; it yields the first entry not less
  // than the key, and only an entry exactly equal to it counts as found.
  const auto found = std::lower_bound(table.begin(), table.end(), key,
                                      [](const EmbeddedFile& file, std::string_view k) { return file.name < k; });
  if (found == table.end() || found->name != key) return std::nullopt;
  return *found;
}

std::optional<std::string> template_content(std::span<const EmbeddedFile> table, std::string_view name) {
  const auto file = find_embedded(table, name);
  if (!file) {
    TAVRIN_LOG_ERROR(templates_log_target, "Template {} not found in embedded assets", name);
    return std::nullopt;
  }
  if (const auto invalid_at = first_invalid_utf8(file->data)) {
    TAVRIN_LOG_ERROR(templates_log_target, "Failed to decode template {}: {}", name,
                     fmt::format("invalid UTF-8 sequence at byte {}", *invalid_at));
    return std::nullopt;
  }
  return std::string(file->data);
}

std::vector<std::string> embedded_template_list() {
  std::vector<std::string> names;
  for (const EmbeddedFile& file : embedded_templates()) names.emplace_back(file.name);
  return names;
}

void sort_templates(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // base.html is less than every other name and no name is less than it, while the rest compare
    // by bytes: {"jobs.html","base.html","a.html"} becomes {"base.html","a.html","jobs.html"}.
    if (a == layout_template || b == layout_template) return a == layout_template && b != layout_template;
    return a < b;
  });
}

std::optional<std::string> get_template_content(std::string_view name) {
  return template_content(embedded_templates(), name);
}

std::optional<EmbeddedFile> static_asset(std::string_view name) {
  return find_embedded(embedded_static_files(), name);
}

}  // namespace tavrin::control_plane::templates
