// Answering one request without a socket, for a host application that has
// already read it (a Python web server): blocking, on the calling thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/response.hpp"
#include "http/router.hpp"

namespace tavrin::http {

struct RequestParts {
  std::string method;
  std::string target;  // origin-form, percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Runs the request through the router as the server would. A method that is
// not a token (empty, a blank inside) is read as GET; a header pair whose
// name is not a token or whose value holds a control byte other than tab is
// left out; a target that is no origin-form URI is answered 400. The answer
// holds the whole body (none for HEAD); a streamed body is not run here, so
// it comes back empty. Header names are in lower case.
Response answer_without_socket(const Router& router, RequestParts parts);

}  // namespace tavrin::http
