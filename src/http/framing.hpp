// Requests whose framing HTTP/1.1 leaves in doubt (RFC 9112): where such a
// request's body ends cannot be known, so whatever follows it on the
// connection cannot be told apart from it. Such a request is answered and its
// connection closed; nothing of it, or after it, runs.
#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http/message.hpp>

namespace tavrin::http {

struct FramingRefusal {
  unsigned status;          // 400, or 501 for a transfer coding the server does not implement
  std::string_view reason;  // for the log
};

// `head` holds the request's head as it was received; `message` is the
// parser's reading of it, which has already joined a folded line to its field.
std::optional<FramingRefusal> framing_refusal(std::string_view head,
                                              const boost::beast::http::request_header<>& message);

}  // namespace tavrin::http
