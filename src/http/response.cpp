/*
 * Builds responses, and looks up a status code's reason phrase through Beast.
 */
#include "http/response.hpp"

#include <boost/beast/http/status.hpp>

namespace tavrin::http {

Response Response::empty(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

Response Response::text(unsigned status, std::string body) {
  Response response;
  response.status = status;
  response.headers.add("content-type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}

std::string_view reason_phrase(unsigned status) {
  namespace bhttp = boost::beast::http;
  // A code missing from Beast's status list comes back unknown and gets an empty phrase.
  if (bhttp::int_to_status(status) == bhttp::status::unknown) return {};
  const auto phrase = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return {phrase.data(), phrase.size()};
}

}  // namespace tavrin::http
