/*
 * Binds a listener to the first resolved address that accepts it, hands each accepted connection
 * to start_connection, and coordinates shutdown through the shared ServerState. Server::bind
 * resolves the address, caps the connection count, tries the endpoints in order and records the
 * host rule. serve starts the accept loop on the acceptor's strand, waits for the stop signal,
 * then calls begin_drain, which closes the acceptor and calls each registered connection's drain.
 * serve returns when `finished` is cancelled: draining has begun, the accept loop has ended and no
 * connection is registered. ServerState's mutex guards the draining and accept-ended flags and the
 * drain registry; drain callbacks run outside it.
 */
#include "http/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/close_on_exec_socket.hpp"
#include "http/host_rules.hpp"
#include "http/server_state.hpp"
#include "logging/log.hpp"

namespace tavrin::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* server_log_target = "tavrin::http";
constexpr auto accept_retry_delay = std::chrono::milliseconds(50);

struct HostAndPort {
  std::string host;
  std::string port;
};

// "host:port" or "[v6]:port"; the port is required.
HostAndPort split_socket_address(const std::string& address) {
  // rfind takes the last colon, so "[::1]:8080" splits into "[::1]" and "8080"; with no colon the
  // port is empty and the check below throws.
  const auto colon = address.rfind(':');
  const std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
  // At most five digits keeps std::stoul from overflowing; "99999" passes this test and is refused
  // by the > 65535 comparison, while "080" is read as port 80.
  const bool numeric = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (!numeric || std::stoul(port) > 65535) throw BindError("invalid socket address");
  std::string host = address.substr(0, colon);
  // Brackets are stripped only when both are present, so "[::1]" reaches make_address as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {std::move(host), port};
}

asio::awaitable<std::vector<tcp::endpoint>> resolve_socket_address(asio::any_io_executor executor,
                                                                   const std::string& address) {
  const auto [host, port] = split_socket_address(address);
  boost::system::error_code ec;
  // A literal address needs no lookup; std::stoul cannot throw here because split_socket_address
  // has already checked the port.
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{{literal, static_cast<unsigned short>(std::stoul(port))}};
  tcp::resolver resolver(executor);
  // as_tuple turns a lookup failure into an error code, which is rethrown as BindError with its
  // message.
  const auto [resolve_ec, results] = co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  if (resolve_ec) throw BindError(resolve_ec.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

// Each connection holds a descriptor: at most half of the process's
// allowance goes to them, the rest stays for jobs' files and database
// connections.
std::size_t connections_within_descriptor_limit(std::size_t configured) {
  rlimit descriptors{};
  // If getrlimit fails or the soft limit is unlimited, the configured count stands; with a soft
  // limit of 1024 and 1024 configured, the result is 512.
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return configured;
  return std::min<std::size_t>(configured, descriptors.rlim_cur / 2);
}

bool listen_on(ServerState& state, const tcp::endpoint& endpoint, boost::system::error_code& ec) {
  tcp::acceptor& acceptor = state.acceptor;
  // A failed earlier endpoint can leave the acceptor open; close_acceptor also clears
  // listener_record before the acceptor is reopened.
  if (acceptor.is_open()) state.close_acceptor();
  open_listener(acceptor, endpoint.protocol(), state.listener_record, ec);
  // Each step runs only when the previous one succeeded, so `ec` holds the first failure, and bind
  // reports it if no endpoint binds.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return !ec;
}

asio::awaitable<void> accept_connections(std::shared_ptr<ServerState> state) {
  for (;;) {
    // Each connection gets a strand of its own on the server's executor.
    auto [ec, accepted] = co_await accept_connection(state->acceptor, asio::make_strand(state->executor));
    // close_acceptor, posted by begin_drain, aborts the pending accept; the loop then ends and
    // reports this so that `finished` can fire.
    if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) break;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      TAVRIN_LOG_WARN(server_log_target, "Accepting a connection failed: {}", ec.message());
      // Any other error is retried after a pause; the loop does not exit on it.
      asio::steady_timer pause(co_await asio::this_coro::executor, accept_retry_delay);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    start_connection(std::move(accepted), state);
  }
  state->accept_loop_ended();
}

void report_stop_event(const StopSignal& signal, StopSignal::Event event) {
  if (signal.on_event) signal.on_event(event);
}

asio::awaitable<void> wait_for_stop(const StopSignal& signal) {
  using namespace asio::experimental::awaitable_operators;
  // The || operator resumes on whichever token fires first and cancels the other wait. Index 1 is
  // force. After shutdown wins, force is no longer awaited.
  const auto first = co_await (signal.shutdown.wait() || signal.force.wait());
  if (first.index() == 1) {
    report_stop_event(signal, StopSignal::Event::force_seen);
    co_return;
  }
  report_stop_event(signal, StopSignal::Event::shutdown_seen);
  // Timer errors are ignored; the grace period ends either way.
  asio::steady_timer grace(co_await asio::this_coro::executor, signal.grace);
  co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
  report_stop_event(signal, StopSignal::Event::grace_over);
}

}  // namespace

ServerState::ServerState(asio::any_io_executor executor_, std::shared_ptr<const Router> router_, ServerLimits limits_)
    : executor(std::move(executor_)),
      acceptor(asio::make_strand(executor)),
      router(std::move(router_)),
      limits(limits_) {}

std::optional<std::uint64_t> ServerState::admit(std::function<void()> drain) {
  std::unique_lock lock(mutex_);
  // Connections registered with a null drain still count toward the limit; with max_connections
  // 512 and 512 registered, the answer is nullopt.
  if (drains_.size() >= limits.max_connections) return std::nullopt;
  const std::uint64_t id = next_id_++;
  if (draining_) {
    // While draining, the id is still registered, so `finished` waits for its release. The drain
    // runs at once without holding mutex_.
    drains_.emplace(id, nullptr);
    lock.unlock();
    drain();
  } else {
    drains_.emplace(id, std::move(drain));
  }
  return id;
}

void ServerState::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  drains_.erase(id);
  finish_if_done_locked();
}

void ServerState::begin_drain() {
  std::vector<std::function<void()>> drains;
  {
    std::lock_guard lock(mutex_);
    if (draining_) return;
    draining_ = true;
    // std::exchange leaves null in the registry, so each drain is called once, while ids stay
    // registered until release.
    for (auto& [id, drain] : drains_) drains.push_back(std::exchange(drain, nullptr));
    finish_if_done_locked();
  }
  // The close is posted to the acceptor's strand, where the accept loop runs; drains are called
  // only after the lock is released.
  asio::post(acceptor.get_executor(), [this] { close_acceptor(); });
  for (const auto& drain : drains) {
    if (drain) drain();
  }
}

void ServerState::close_acceptor() {
  // listener_record is cleared before the acceptor closes.
  listener_record = {};
  boost::system::error_code ignored;
  acceptor.close(ignored);
}

void ServerState::accept_loop_ended() {
  std::lock_guard lock(mutex_);
  accept_ended_ = true;
  finish_if_done_locked();
}

void ServerState::finish_if_done_locked() {
  if (draining_ && accept_ended_ && drains_.empty()) finished.cancel();
}

asio::awaitable<std::shared_ptr<Server>> Server::bind(asio::any_io_executor executor, std::string address,
                                                      std::shared_ptr<const Router> router, ServerLimits limits,
                                                      std::vector<std::string> served_names) {
  const auto endpoints = co_await resolve_socket_address(executor, address);
  if (endpoints.empty()) throw BindError("could not resolve to any address");
  // The cap is applied before the state is built, because ServerState keeps its limits const.
  limits.max_connections = connections_within_descriptor_limit(limits.max_connections);
  auto state = std::make_shared<ServerState>(executor, std::move(router), limits);
  boost::system::error_code ec;
  for (const auto& endpoint : endpoints) {
    // The first endpoint that listens wins; later ones are not tried.
    if (listen_on(*state, endpoint, ec)) {
      const auto port = state->acceptor.local_endpoint().port();
      // host_rule is set here, before serve starts the accept loop.
      state->host_rule = {is_loopback_address(endpoint.address()), std::move(served_names)};
      // The constructor is private, so std::make_shared cannot reach it.
      co_return std::shared_ptr<Server>(new Server(std::move(state), port));
    }
  }
  // ec holds the error from the last endpoint tried.
  throw BindError(ec.message());
}

asio::awaitable<void> Server::serve(StopSignal signal) {
  // The local shared_ptr keeps the state alive across the awaits below; the detached loop holds
  // its own copy.
  const auto state = state_;
  asio::co_spawn(state->acceptor.get_executor(), accept_connections(state), asio::detached);
  co_await wait_for_stop(signal);
  state->begin_drain();
  co_await state->finished.wait();
}

}  // namespace tavrin::http
