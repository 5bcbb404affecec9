#include "http/without_socket.hpp"

#include <algorithm>
#include <string_view>

#include "http/token.hpp"

namespace tavrin::http {

namespace {

bool is_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 32 && c != '\t') || c == 127; });
}

}  // namespace

Response answer_without_socket(const Router& router, RequestParts parts) {
  Request request;
  request.method = is_token(parts.method) ? std::move(parts.method) : std::string("GET");
  request.target = std::move(parts.target);
  for (auto& [name, value] : parts.headers) {
    if (is_token(name) && is_field_value(value)) request.headers.add(name, std::move(value));
  }
  request.body = std::move(parts.body);
  const bool head = request.method == "HEAD";
  Response response = router.dispatch(std::move(request));
  if (head) response.body.clear();
  response.stream = nullptr;
  return response;
}

}  // namespace tavrin::http
