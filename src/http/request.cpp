#include "http/request.hpp"

#include <algorithm>
#include <stdexcept>

#include "http/headers.hpp"
#include "http/host_rules.hpp"

namespace tavrin::http {

const std::string& Request::param(std::string_view name) const {
  const auto found = params.find(name);
  if (found == params.end()) throw std::out_of_range("no path parameter named " + std::string(name));
  return found->second;
}

std::optional<std::string_view> Request::query_param(std::string_view key) const {
  const auto found = query_params.find(key);
  if (found == query_params.end()) return std::nullopt;
  return std::string_view(found->second);
}

std::optional<AbsoluteTarget> split_absolute_form(std::string_view target) {
  // Split here rather than by Boost's URI grammar, which reads
  // "http://10.0.0.5.nip.io/" as the host 10.0.0.5 and the path ".nip.io/".
  const auto separator = target.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = lowercase_ascii(target.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view rest = target.substr(separator + 3);
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || authority.front() == ':' || !is_host_value(authority) ||
      tail.find('#') != std::string_view::npos)
    return std::nullopt;
  std::string origin_form = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
  return AbsoluteTarget{std::string(authority), std::move(origin_form)};
}

bool set_target(Request& request, std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  // Escapes are checked by whoever decodes a part, so that a route that never
  // reads the query is not refused for it.
  const auto is_target_byte = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (!std::all_of(target.begin(), target.end(), is_target_byte)) return false;
  const auto question = target.find('?');
  // `target` may be a view of request.target: copy the parts before it changes.
  std::string path(target.substr(0, question));
  std::string query(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
  request.target = std::string(target);
  request.path = std::move(path);
  request.query = std::move(query);
  return true;
}

}  // namespace tavrin::http
