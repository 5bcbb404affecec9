// GET /static/:filename: the embedded front-end files, cached for a year (the
// pages ask for them with the program version in the query).
#include <algorithm>

#include "control_plane/control_plane.hpp"
#include "control_plane/templates.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

namespace {

bool is_plain_file_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::string_view content_type_of(std::string_view name) {
  if (name.ends_with(".js")) return "application/javascript";
  if (name.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace

http::Response ControlPlane::static_file(std::string_view filename) {
  TAVRIN_LOG_DEBUG("tavrin::control_plane", "static_file requested: {}", filename);
  if (!is_plain_file_name(filename)) return http::Response::empty(400);
  const auto file = templates::static_asset(filename);
  if (!file) return http::Response::empty(404);
  http::Response response;
  response.headers.add("content-type", std::string(content_type_of(filename)));
  response.headers.add("cache-control", "public, max-age=31536000, immutable");
  response.body.assign(file->data);
  return response;
}

}  // namespace tavrin::control_plane
