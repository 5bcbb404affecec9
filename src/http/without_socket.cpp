/*
 * Builds a Request from the caller's parts, drops values the grammar rejects, dispatches it
 * synchronously, then removes what a socketless caller cannot use.
 */
#include "http/without_socket.hpp"

#include "http/token.hpp"

namespace tavrin::http {

Response answer_without_socket(const Router& router, RequestParts parts) {
  Request request;
  // A method that is not a token, such as "" or "G ET", becomes GET.
  request.method = is_token(parts.method) ? std::move(parts.method) : std::string("GET");
  request.target = std::move(parts.target);
  for (auto& [name, value] : parts.headers) {
    if (is_token(name) && is_text(value)) request.headers.add(name, std::move(value));
  }
  request.body = std::move(parts.body);
  // HEAD is noted before the request is moved; dispatch returns the GET body, which is cleared
  // here.
  const bool head = request.method == "HEAD";
  Response response = router.dispatch(std::move(request));
  if (head) response.body.clear();
  // With no socket, a streamed body cannot run, so the stream is dropped.
  response.stream = nullptr;
  return response;
}

}  // namespace tavrin::http
