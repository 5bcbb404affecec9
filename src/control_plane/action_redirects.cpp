// Where an action sends the browser afterwards: back to the page the operator
// came from, when the Referer names a page of this very host.
#include <fmt/format.h>

#include "control_plane/control_plane.hpp"
#include "database_url/whatwg_url.hpp"
#include "error/error.hpp"
#include "http/cross_site.hpp"
#include "url/form.hpp"

namespace tavrin::control_plane {

namespace {

bool fits_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

bool is_visible_ascii_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte > 0x7E) return false;
  }
  return true;
}

std::string query_without_page_pairs(std::string_view query) {
  url::FormPairs kept;
  for (auto& pair : url::parse_form(query))
    if (pair.first != "page") kept.push_back(std::move(pair));
  return kept.empty() ? std::string() : "?" + url::serialize_form(kept);
}

// An absolute http or https URL as a browser reads it; nothing for anything else.
std::optional<database_url::Url> referer_page_url(std::string_view text) {
  try {
    auto url = database_url::parse_url(text);
    if ((url.scheme == "http" || url.scheme == "https") && url.host) return url;
  } catch (const TavrinError&) {
  }
  return std::nullopt;
}

std::string referer_origin(const database_url::Url& url) {
  return url.port ? fmt::format("{}://{}:{}", url.scheme, *url.host, *url.port)
                  : fmt::format("{}://{}", url.scheme, *url.host);
}

}  // namespace

http::Response ControlPlane::redirect_back(std::string_view target) {
  if (!fits_header_value(target)) return http::Response::empty(400);
  auto response = http::Response::empty(303);
  response.headers.add("location", std::string(target));
  return response;
}

std::string ControlPlane::referer_or_inner(const http::Headers& headers, std::string_view fallback, bool strip_page) {
  const auto referer = headers.get("referer");
  if (!referer || !is_visible_ascii_text(*referer)) return std::string(fallback);
  const auto url = referer_page_url(*referer);
  // A page of another origin is never where an action of this one returns.
  if (!url || !http::is_own_origin(referer_origin(*url), headers)) return std::string(fallback);
  const std::string path = url->pathname();
  if (path.starts_with("//")) return std::string(fallback);
  if (strip_page) return path + query_without_page_pairs(url->query.value_or(""));
  return url->query ? path + "?" + *url->query : path;
}

}  // namespace tavrin::control_plane
