/*
 * Three adapters each check one piece of request input. They either answer 400 themselves or call
 * the handler with the checked value, so a handler never sees a query or id it cannot use.
 */
#include "control_plane/route_inputs.hpp"

#include <charconv>

#include <fmt/format.h>

#include "http/router.hpp"

namespace tavrin::control_plane {

http::Answer with_pagination(const http::Request& request,
                             const std::function<http::Answer(const models::Pagination&)>& handler) {
  auto pagination = models::Pagination::from_query(request.query_params, request.repeated_query_keys);
  // from_query returns a variant, and its string alternative holds the reason the query was
  // refused.
  if (const auto* reason = std::get_if<std::string>(&pagination)) return http::invalid_query(*reason);
  return handler(std::get<models::Pagination>(pagination));
}

http::Answer with_readable_query_value(const http::Request& request, std::string_view key,
                                       const std::function<http::Answer()>& handler) {
  // Only the named key is checked, so an unreadable value under another key does not stop this
  // handler.
  if (request.unreadable_query_keys.contains(key))
    return http::invalid_query(fmt::format("invalid percent-encoding in the value of `{}`", key));
  return handler();
}

http::Answer with_id(const http::Request& request, const std::function<http::Answer(std::int64_t)>& handler) {
  const std::string& text = request.param("id");
  std::int64_t id = 0;
  // from_chars accepts an optional leading minus, but no '+' sign and no whitespace. An empty
  // string, or a value beyond int64 such as 9223372036854775808, fails with an error code.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The end check refuses trailing text, so "12abc" is rejected rather than read as 12.
  if (error != std::errc() || end != text.data() + text.size())
    return http::invalid_url(fmt::format("Cannot parse `{}` to a `i64`", text));
  return handler(id);
}

}  // namespace tavrin::control_plane
