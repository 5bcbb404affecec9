#include "http/cross_site.hpp"

#include <string>

namespace tavrin::http {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "host:port" without the scheme's default port, so that "Origin:
// http://example.com" and "Host: example.com:80" compare equal.
std::string without_default_port(std::string authority, std::string_view scheme) {
  const std::string_view default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!default_port.empty() && authority.ends_with(default_port)) authority.resize(authority.size() - default_port.size());
  return authority;
}

// An Origin is "scheme://host[:port]" or "null"; it is the request's own
// origin when its host and port are those of the Host header.
bool origin_is_own(std::string_view origin, std::optional<std::string_view> host) {
  if (!host) return false;
  const std::string lowered = lowercase_ascii(trim_blanks(origin));
  const auto separator = lowered.find("://");
  if (separator == std::string::npos) return false;
  const std::string scheme = lowered.substr(0, separator);
  const std::string authority = lowered.substr(separator + 3);
  if (authority.empty() || authority.find('/') != std::string::npos) return false;
  return without_default_port(authority, scheme) == without_default_port(lowercase_ascii(trim_blanks(*host)), scheme);
}

}  // namespace

bool is_own_origin(std::string_view origin, const Headers& headers) {
  return origin_is_own(origin, headers.get("host"));
}

bool is_cross_site_post(const Request& request) {
  if (request.method != "POST") return false;
  const auto fetch_site = request.headers.get("sec-fetch-site");
  if (fetch_site && lowercase_ascii(trim_blanks(*fetch_site)) == "cross-site") return true;
  const auto origin = request.headers.get("origin");
  return origin && !is_own_origin(*origin, request.headers);
}

}  // namespace tavrin::http
