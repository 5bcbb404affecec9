// An HTTP response: a status, headers and either a whole body or a producer
// that streams it (server-sent events).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/headers.hpp"

namespace tavrin::http {

// Where a streamed body goes. write() sends one chunk and yields false once
// the client is gone or the server is stopping: the producer then ends.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual boost::asio::awaitable<bool> write(std::string_view chunk) = 0;
};

// Runs on the connection's coroutine after the head has been sent; the
// stream ends when it returns.
using StreamProducer = std::function<boost::asio::awaitable<void>(StreamWriter&)>;

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // Set for a streamed body, which is then sent chunked in place of `body`.
  // Only the server runs it; a caller without a socket gets an empty body.
  StreamProducer stream;

  static Response empty(unsigned status);
  // A "text/plain; charset=utf-8" body.
  static Response text(unsigned status, std::string body);
};

// "OK", "Not Found", ...; empty for a code without a standard phrase.
std::string_view reason_phrase(unsigned status);

}  // namespace tavrin::http
