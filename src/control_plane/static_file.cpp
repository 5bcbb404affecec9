/*
 * Serves one embedded front-end file: the name is checked byte by byte, its content type is chosen
 * by its ending, the file is looked up in the embedded table, and its contents are answered with a
 * long-lived immutable cache header.
 */
#include "control_plane/static_file.hpp"

#include <algorithm>

#include "control_plane/templates.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

namespace {

constexpr const char* static_file_log_target = "tavrin::control_plane";

bool is_static_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

std::string_view static_content_type(std::string_view filename) {
  if (filename.ends_with(".js")) return "application/javascript";
  if (filename.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

http::Response static_file(std::string_view filename) {
  TAVRIN_LOG_DEBUG(static_file_log_target, "static_file requested: {}", filename);
  // The check runs before the lookup, so a name holding "/" or "\" is refused here and never
  // reaches static_asset, which would read a backslash as "/"; an empty name passes and falls to
  // the lookup.
  if (!std::all_of(filename.begin(), filename.end(), is_static_name_byte)) return http::Response::empty(400);
  const std::string_view content_type = static_content_type(filename);
  const auto file = templates::static_asset(filename);
  if (!file) return http::Response::empty(404);
  http::Response response;
  response.headers.add("Content-Type", std::string(content_type));
  response.headers.add("Cache-Control", "public, max-age=31536000, immutable");
  // The contents are copied out of the embedded table's read-only memory into the response body.
  response.body = std::string(file->data);
  return response;
}

}  // namespace tavrin::control_plane
