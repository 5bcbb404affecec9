// The HTTP/1.1 server: one coroutine per connection on the caller's runtime,
// keep-alive, every request through one shared Router.
//
// Bounded everywhere: header and body size, the time a request may take to
// arrive (on a new connection: from its start), the idle time between
// kept-alive requests, each write, and the number of open connections (one
// more is answered 503 and closed), which stays within half of the process's
// descriptor limit as read when the server binds.
// A malformed request, or one whose framing is in doubt, is answered 400 (a
// body over the limit 413, a transfer coding the server does not implement
// 501) and the connection closed; a client that stalls is timed out and closed.
// So is a request whose Host is missing (HTTP/1.1), repeated or invalid, and,
// on a loopback address, one that names neither a loopback host nor one of
// the names it is served under, answered 421 (host_rules.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/router.hpp"
#include "runtime/cancellation_token.hpp"

namespace tavrin::http {

struct ServerLimits {
  std::size_t header_bytes = 16 * 1024;  // request line and header fields
  std::size_t body_bytes = 1024 * 1024;
  std::chrono::milliseconds read_timeout{10'000};   // a request to arrive; the first from the connection's start
  std::chrono::milliseconds idle_timeout{75'000};   // a kept-alive connection waiting for its next request
  std::chrono::milliseconds write_timeout{10'000};  // each write of an answer or of a stream's chunk
  std::size_t max_connections = 1024;  // and at most half of the descriptor limit
};

// What ends serving: the shutdown token, after which the server goes on for
// `grace`, or the force token, after which it stops at once; once the
// shutdown token has been seen the force token changes nothing.
struct StopSignal {
  enum class Event { shutdown_seen, grace_over, force_seen };

  runtime::CancellationToken shutdown;
  runtime::CancellationToken force;
  std::chrono::milliseconds grace{1000};
  std::function<void(Event)> on_event;  // optional, for the owner's log
};

class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServerState;

class Server {
 public:
  // Resolves `address` ("127.0.0.1:8080", "[::1]:8080" or "name:8080"; a name
  // is looked up off the runtime's threads) and listens on the first of its
  // addresses that binds. Throws BindError with the resolution or bind error.
  // Bound to a loopback address, it answers loopback host names and
  // `served_names` (each as http::served_host_name gives it).
  static boost::asio::awaitable<std::shared_ptr<Server>> bind(boost::asio::any_io_executor executor,
                                                             std::string address,
                                                             std::shared_ptr<const Router> router,
                                                             ServerLimits limits = {},
                                                             std::vector<std::string> served_names = {});

  unsigned short port() const noexcept { return port_; }

  // Serves until `signal` ends it, then stops accepting and closes the
  // listener; a request in progress is answered and its connection closed, an
  // idle connection closes at once and a stream's writer refuses its next
  // chunk. Returns when the last connection has closed. Call once.
  boost::asio::awaitable<void> serve(StopSignal signal);

 private:
  Server(std::shared_ptr<ServerState> state, unsigned short port) : state_(std::move(state)), port_(port) {}

  std::shared_ptr<ServerState> state_;
  unsigned short port_;
};

}  // namespace tavrin::http
