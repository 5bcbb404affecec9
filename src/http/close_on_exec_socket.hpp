// The server's sockets are close-on-exec from their creation, so that no
// program another thread execs at that moment inherits one, and recorded for
// closing in forked children (see fork_closed_descriptor.hpp).
#pragma once

#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "http/fork_closed_descriptor.hpp"

namespace tavrin::http {

// Opens `acceptor` (closed) for `protocol`, non-blocking; `record` takes the new socket's record.
void open_listener(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol,
                   ForkClosedDescriptor& record, boost::system::error_code& ec);

struct AcceptedSocket {
  boost::asio::ip::tcp::socket socket;
  ForkClosedDescriptor record;  // released before the socket
};

// Waits for the next connection of `acceptor` (opened by open_listener) and
// accepts it on `executor`. Connections that went away before they were
// accepted are skipped; operation_aborted once the acceptor is closed.
boost::asio::awaitable<std::tuple<boost::system::error_code, AcceptedSocket>> accept_connection(
    boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor executor);

}  // namespace tavrin::http
