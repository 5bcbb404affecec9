#include "http/request.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/url/parse.hpp>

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
  namespace urls = boost::urls;
  const auto parsed = urls::parse_absolute_uri(urls::string_view(target.data(), target.size()));
  if (!parsed) return std::nullopt;
  const urls::url_view& uri = *parsed;
  const bool http = uri.scheme_id() == urls::scheme::http || uri.scheme_id() == urls::scheme::https;
  if (!http || !uri.has_authority() || uri.encoded_host().empty() || uri.has_userinfo()) return std::nullopt;
  std::string origin_form = uri.encoded_path().empty() ? "/" : std::string(uri.encoded_path());
  if (uri.has_query()) origin_form += "?" + std::string(uri.encoded_query());
  return AbsoluteTarget{std::string(uri.encoded_host_and_port()), std::move(origin_form)};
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
