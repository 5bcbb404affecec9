/*
 * Creates the server's listening and accepted TCP sockets with SOCK_CLOEXEC set at creation, each
 * opened inside ForkClosedDescriptor::open so that the descriptor is recorded before any fork()
 * can run. open_listener hands the new socket to an asio acceptor and makes it non-blocking.
 * accept_connection waits for readiness through asio, calls accept4 itself, and assigns the result
 * to a socket on the caller's executor. When handing a recorded descriptor to asio fails, the
 * record closes it, because no socket object owns it yet.
 */
#include "http/close_on_exec_socket.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrin::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

boost::system::error_code system_error(int error) { return {error, boost::system::system_category()}; }

// A connection reset or aborted before it was taken off the queue.
bool gone_before_accepted(int error) {
  // These errors mean nothing is left to accept or the call was interrupted, so accept_connection
  // waits again instead of failing.
  return error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO || error == EINTR;
}

}  // namespace

void open_listener(tcp::acceptor& acceptor, const tcp& protocol, ForkClosedDescriptor& record,
                   boost::system::error_code& ec) {
  int error = 0;
  record = ForkClosedDescriptor::open([&] {
    const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
    // errno is taken at once, before anything else inside open can change it.
    if (fd < 0) error = errno;
    return fd;
  });
  if (record.fd() < 0) {
    ec = system_error(error);
    return;
  }
  acceptor.assign(protocol, record.fd(), ec);
  if (ec) {
    record.close();
    return;
  }
  // accept4 on this descriptor must not block the thread when no connection is queued; it then
  // fails with EAGAIN and the loop waits again.
  acceptor.non_blocking(true, ec);
}

asio::awaitable<std::tuple<boost::system::error_code, AcceptedSocket>> accept_connection(
    tcp::acceptor& acceptor, asio::any_io_executor executor) {
  for (;;) {
    // Only readiness is awaited here; accepting through accept4 sets SOCK_CLOEXEC atomically and
    // lets the record be made under the registry lock.
    const auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return std::tuple{wait_ec, AcceptedSocket{tcp::socket(executor), {}}};
    int error = 0;
    ForkClosedDescriptor record = ForkClosedDescriptor::open([&] {
      const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) error = errno;
      return fd;
    });
    if (record.fd() < 0) {
      if (gone_before_accepted(error)) continue;
      co_return std::tuple{system_error(error), AcceptedSocket{tcp::socket(executor), {}}};
    }
    boost::system::error_code ec;
    tcp::socket socket(executor);
    // The listener's protocol, IPv4 or IPv6, is the accepted socket's too.
    const tcp::endpoint listening = acceptor.local_endpoint(ec);
    if (!ec) socket.assign(listening.protocol(), record.fd(), ec);
    if (ec) {
      record.close();
      co_return std::tuple{ec, AcceptedSocket{std::move(socket), {}}};
    }
    co_return std::tuple{ec, AcceptedSocket{std::move(socket), std::move(record)}};
  }
}

}  // namespace tavrin::http
