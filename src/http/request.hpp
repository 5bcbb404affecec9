// An HTTP request as the router sees it, whether it came from a socket or
// from a caller that has no socket.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace tavrin::http {

struct Request {
  std::string method;  // as sent, case-sensitive ("GET", "POST", ...)
  std::string target;  // path and query as sent, still percent-encoded
  std::string path;    // the target's path, still percent-encoded
  std::string query;   // the target's query without "?", still percent-encoded
  std::string version = "HTTP/1.1";
  Headers headers;
  std::string body;

  // Filled by the router before the handler runs: the matched route's
  // parameters, percent-decoded, and the decoded query of a route that reads
  // it (each key's last value, the keys given more than once, and those whose
  // value is not percent-encoded UTF-8; see decode_query).
  std::map<std::string, std::string, std::less<>> params;
  std::map<std::string, std::string, std::less<>> query_params;
  std::set<std::string, std::less<>> repeated_query_keys;
  std::set<std::string, std::less<>> unreadable_query_keys;

  // A path parameter by name; the route's pattern guarantees it exists.
  const std::string& param(std::string_view name) const;
  // The query value of `key`, or nothing.
  std::optional<std::string_view> query_param(std::string_view key) const;
};

// An absolute-form target ("http://host:port/path?query", or https): its
// authority and its origin form ("/path?query", an empty path being "/").
struct AbsoluteTarget {
  std::string authority;
  std::string origin_form;
};

// Nothing for any other form, and for an absolute form without a host, with
// user information or of another scheme.
std::optional<AbsoluteTarget> split_absolute_form(std::string_view target);

// Splits an origin-form target ("/path?query") into `request.target`, `path`
// and `query`; false when it holds a byte that RFC 3986 does not allow there
// (a blank, a non-ASCII byte, "#"), which is answered 400.
bool set_target(Request& request, std::string_view target);

}  // namespace tavrin::http
