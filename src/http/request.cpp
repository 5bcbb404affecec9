#include "http/request.hpp"

#include <stdexcept>

#include <algorithm>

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
