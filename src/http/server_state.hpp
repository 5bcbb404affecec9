// What the listener and its connections share: the router, the limits and
// the registry of open connections that a stop drains.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/close_on_exec_socket.hpp"
#include "http/fork_closed_descriptor.hpp"
#include "http/host_rules.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "runtime/cancellation_token.hpp"

namespace tavrin::http {

struct ServerState {
  ServerState(boost::asio::any_io_executor executor_, std::shared_ptr<const Router> router_, ServerLimits limits_);

  // Registers a connection whose `drain` is called once when the server stops
  // (at once when it already has); nothing when the limit is reached.
  std::optional<std::uint64_t> admit(std::function<void()> drain);
  void release(std::uint64_t id);
  // Refuses new connections and drains the open ones.
  void begin_drain();
  // On the acceptor's strand.
  void close_acceptor();
  void accept_loop_ended();

  const boost::asio::any_io_executor executor;
  boost::asio::ip::tcp::acceptor acceptor;  // on a strand of its own
  ForkClosedDescriptor listener_record;     // the acceptor's; released before it
  const std::shared_ptr<const Router> router;
  const ServerLimits limits;
  // Set once bound, before any connection is accepted.
  HostRule host_rule;
  // Cancelled once draining, with the accept loop ended and no connection left.
  const runtime::CancellationToken finished;

 private:
  void finish_if_done_locked();

  std::mutex mutex_;
  bool draining_ = false;
  bool accept_ended_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> drains_;
};

// Serves one accepted connection on its socket's executor (a strand), or
// answers 503 and closes it when the server is full.
void start_connection(AcceptedSocket accepted, const std::shared_ptr<ServerState>& state);

}  // namespace tavrin::http
