/*
 * Runs one PostgreSQL LISTEN session after another as a coroutine on the runtime. run calls
 * connect_once, then receive_once until it stops returning Continue, and after a failure calls
 * backoff_once. It ends on shutdown, when the worker's end of the channel closes, or when the
 * failure limit is reached. receive_once waits on a peek of a duplicated descriptor raced against
 * the shutdown token, then has the connection read its input and forwards the queued payloads with
 * try_send. fail and finish both drop the socket and the connection, so each retry starts fresh.
 * NotifyManager builds the config, the channel and the listener, and returns the receiver with the
 * task.
 */
#include "notify/listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database_url/connect_config.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "notify/sender.hpp"

namespace tavrin::notify {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A socket of our own on a duplicate of libpq's descriptor: libpq closes its
// descriptor when the connection breaks, and the event loop must never track a
// number that may be reused meanwhile.
asio::generic::stream_protocol::socket watch_socket(const asio::any_io_executor& executor, int fd) {
  // The address is read only for its family, so the generic protocol matches the descriptor's own
  // (IPv4, IPv6 or Unix).
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::system_error(errno, std::generic_category(), "getsockname");
  // Close-on-exec like libpq's own: no program a job starts inherits it.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw std::system_error(errno, std::generic_category(), "dup");
  asio::generic::stream_protocol::socket socket(executor);
  // The socket owns the duplicate and closes it when it is reset; libpq's descriptor is left
  // alone.
  socket.assign(asio::generic::stream_protocol(address.ss_family, 0), copy);
  return socket;
}

}  // namespace

Listener::Listener(ListenerConfig config, runtime::CancellationToken shutdown, std::shared_ptr<PayloadChannel> payloads,
                   std::shared_ptr<runtime::Clock> clock)
    : config_(std::move(config)), shutdown_(std::move(shutdown)), payloads_(std::move(payloads)),
      clock_(std::move(clock)) {}

Listener::~Listener() { payloads_->close(); }

runtime::TaskHandle Listener::start(runtime::Runtime& runtime) {
  // The shared_ptr is a coroutine parameter, so it is copied into the frame and keeps the Listener
  // alive until run returns. A lambda capture would dangle, because the lambda object dies before
  // the coroutine ends.
  return runtime.spawn(
      [](std::shared_ptr<Listener> self) -> asio::awaitable<void> { co_await self->run(); }(shared_from_this()));
}

asio::awaitable<void> Listener::run() {
  for (;;) {
    // Checked before every attempt, so a shutdown that cut a backoff short ends here instead of
    // reconnecting.
    if (shutdown_.is_cancelled()) {
      TAVRIN_LOG_INFO("tavrin::notify", "LISTEN task for {} shutting down", config_.channel);
      co_return;
    }
    // A failed connect returns Failed and skips the receive loop entirely.
    Step step = connect_once();
    while (step == Step::Continue) step = co_await receive_once();
    if (step == Step::Finished) {
      TAVRIN_LOG_INFO("tavrin::notify", "LISTEN loop for {} completed normally", config_.channel);
      co_return;
    }
    // False only at the failure limit; a backoff cut short by shutdown returns true, and the check
    // above then ends the loop.
    if (!co_await backoff_once()) co_return;
  }
}

Listener::Step Listener::connect_once() {
  try {
    connection_ = db::PgListenConnection::connect(database_url::to_connect_config(config_.url));
    connection_->listen(config_.channel);
  } catch (const db::DbError& e) {
    return fail(TavrinError::other(e).what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  TAVRIN_LOG_INFO("tavrin::notify", "Started LISTEN on channel: {} (dedicated connection)", config_.channel);
  // Only failures in a row give up: a long-lived worker whose server restarts
  // now and then keeps its wake-ups.
  failures_ = 0;
  return Step::Continue;
}

asio::awaitable<Listener::Step> Listener::receive_once() {
  // Notifications may already be queued, for example with the LISTEN reply, so they are handed on
  // before the first wait.
  if (!forward_pending()) co_return finish();
  // Created once per connection; fail and finish reset it, so a reconnect watches the new
  // descriptor.
  if (!socket_) {
    try {
      socket_.emplace(watch_socket(co_await asio::this_coro::executor, connection_->socket()));
    } catch (const std::system_error& e) {
      co_return fail(e.what());
    }
  }
  // A peek, not a readiness wait: it checks for data already there before it
  // parks, so bytes that arrived since the last read are never missed.
  char byte = 0;
  const auto woken =
      co_await (shutdown_.wait() || socket_->async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek,
                                                           asio::as_tuple(asio::use_awaitable)));
  // Index 0 means the shutdown wait won, and the || operator cancels the pending peek. The peek's
  // own error code is not inspected: any other wake-up goes on to consume_input.
  if (woken.index() == 0) {
    TAVRIN_LOG_INFO("tavrin::notify", "LISTEN loop for {} cancelled by shutdown signal", config_.channel);
    co_return finish();
  }
  try {
    // The peek leaves its byte queued; consume_input has to read it, or the next peek would return
    // at once.
    connection_->consume_input();
  } catch (const db::DbError& e) {
    TAVRIN_LOG_ERROR("tavrin::notify", "Error receiving NOTIFY on {}: {}", config_.channel, e.what());
    co_return fail(TavrinError::other(e).what());
  }
  co_return forward_pending() ? Step::Continue : finish();
}

asio::awaitable<bool> Listener::backoff_once() {
  // fail has already counted this failure. With the default limit of 5, failures 1 to 4 wait 2, 4,
  // 8 and 16 s, and the fifth gives up.
  if (failures_ >= config_.max_failures) {
    TAVRIN_LOG_ERROR("tavrin::notify", "Max retries reached for LISTEN on {}, giving up", config_.channel);
    co_return false;
  }
  // Whichever finishes first cancels the other; either way the caller reconnects or sees the
  // shutdown.
  co_await (clock_->sleep_for(config_.backoff_after(failures_)) || shutdown_.wait());
  co_return true;
}

Listener::Step Listener::fail(const std::string& error) {
  // Both are dropped so that connected() turns false and receive_once builds a new socket after
  // the next connect.
  socket_.reset();
  connection_.reset();
  ++failures_;
  TAVRIN_LOG_ERROR("tavrin::notify", "LISTEN error for {}: {} (attempt {}/{})", config_.channel, error, failures_,
                   config_.max_failures);
  return Step::Failed;
}

Listener::Step Listener::finish() {
  socket_.reset();
  connection_.reset();
  TAVRIN_LOG_INFO("tavrin::notify", "Stopped LISTEN on channel: {}", config_.channel);
  return Step::Finished;
}

// Hands what the connection has read to the worker without waiting; false once the worker's end is gone.
bool Listener::forward_pending() {
  for (const auto& notification : connection_->take_notifications()) {
    TAVRIN_LOG_TRACE("tavrin::notify", "Received NOTIFY on {}: {}", notification.channel, notification.payload);
    // try_send returns false both when the channel is full and when it is closed; is_open tells
    // the two apart.
    if (payloads_->try_send(notification.payload)) {
      TAVRIN_LOG_TRACE("tavrin::notify", "NOTIFY message sent to worker queue");
      continue;
    }
    if (!payloads_->is_open()) {
      TAVRIN_LOG_WARN("tavrin::notify", "NOTIFY channel closed - stopping LISTEN loop");
      return false;
    }
    // A full channel drops only this payload, and the loop goes on with the rest.
    TAVRIN_LOG_WARN("tavrin::notify", "NOTIFY channel full - dropping notification (worker overloaded)");
  }
  return true;
}

NotifyManager::NotifyManager(std::shared_ptr<const context::AppContext> context)
    : channel_(channel_name(context->app_name)), context_(std::move(context)) {}

StartedListener NotifyManager::start_listener() const {
  // The config is checked before the runtime, so a non-PostgreSQL database throws Unsupported even
  // without a runtime.
  ListenerConfig config = ListenerConfig::from_context(*context_);
  if (!context_->runtime_handle) throw TavrinError::runtime("the context has no runtime to listen on");
  auto payloads = std::make_shared<PayloadChannel>(config.payload_capacity);
  auto listener = std::make_shared<Listener>(std::move(config), context_->shutdown_token, payloads,
                                             std::make_shared<runtime::SteadyClock>());
  // The listener and the receiver share one channel. After this the listener is held only by its
  // spawned task.
  return {PayloadReceiver(std::move(payloads)), listener->start(*context_->runtime_handle)};
}

}  // namespace tavrin::notify
