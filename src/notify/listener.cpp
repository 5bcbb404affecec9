#include "notify/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database_url/connect_config.hpp"
#include "db/pg_listen_connection.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "notify/sender.hpp"
#include "runtime/runtime.hpp"

namespace tavrin::notify {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::uint32_t kMaxFailures = 5;

// What the task keeps across its connections. Closes the payload channel when
// the task ends, however it ends, so the worker sees the listener is gone.
struct ListenerTask {
  std::string channel;
  database_url::DatabaseUrl url;
  runtime::CancellationToken shutdown;
  std::shared_ptr<PayloadChannel> payloads;
  std::uint32_t failures = 0;

  ListenerTask(std::string channel, database_url::DatabaseUrl url, runtime::CancellationToken shutdown,
               std::shared_ptr<PayloadChannel> payloads)
      : channel(std::move(channel)), url(std::move(url)), shutdown(std::move(shutdown)),
        payloads(std::move(payloads)) {}
  ListenerTask(ListenerTask&&) = default;
  ~ListenerTask() {
    if (payloads) payloads->close();
  }
};

// A socket of our own on a duplicate of libpq's descriptor: libpq closes its
// descriptor when the connection breaks, and the event loop must never track a
// number that may be reused meanwhile.
asio::generic::stream_protocol::socket watch_socket(const asio::any_io_executor& executor, int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::system_error(errno, std::generic_category(), "getsockname");
  const int copy = ::dup(fd);
  if (copy < 0) throw std::system_error(errno, std::generic_category(), "dup");
  asio::generic::stream_protocol::socket socket(executor);
  socket.assign(asio::generic::stream_protocol(address.ss_family, 0), copy);
  return socket;
}

// Hands one payload to the worker without waiting; false once the worker's end is gone.
bool forward(const ListenerTask& task, const db::PgNotification& notification) {
  TAVRIN_LOG_TRACE("tavrin::notify", "Received NOTIFY on {}: {}", notification.channel, notification.payload);
  if (task.payloads->try_send(boost::system::error_code{}, notification.payload)) {
    TAVRIN_LOG_TRACE("tavrin::notify", "NOTIFY message sent to worker queue");
    return true;
  }
  if (!task.payloads->is_open()) {
    TAVRIN_LOG_WARN("tavrin::notify", "NOTIFY channel closed - stopping LISTEN loop");
    return false;
  }
  TAVRIN_LOG_WARN("tavrin::notify", "NOTIFY channel full - dropping notification (worker overloaded)");
  return true;
}

// One connection's life. Returns when asked to stop; throws when the
// connection cannot be opened or is lost.
asio::awaitable<void> listen_loop(ListenerTask& task) {
  std::unique_ptr<db::PgListenConnection> conn;
  try {
    conn = db::PgListenConnection::connect(database_url::to_connect_config(task.url));
    conn->listen(task.channel);
  } catch (const db::DbError& e) {
    throw TavrinError::other(e);
  }
  TAVRIN_LOG_INFO("tavrin::notify", "Started LISTEN on channel: {} (dedicated connection)", task.channel);
  auto socket = watch_socket(co_await asio::this_coro::executor, conn->socket());
  for (;;) {
    bool worker_gone = false;
    for (const auto& notification : conn->take_notifications()) {
      if (!forward(task, notification)) {
        worker_gone = true;
        break;
      }
    }
    if (worker_gone) break;
    // A peek, not a readiness wait: it checks for data already there before it
    // parks, so bytes that arrived since the last read are never missed.
    char byte = 0;
    const auto woken = co_await (task.shutdown.wait() ||
                                 socket.async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek,
                                                      asio::as_tuple(asio::use_awaitable)));
    if (woken.index() == 0) {
      TAVRIN_LOG_INFO("tavrin::notify", "LISTEN loop for {} cancelled by shutdown signal", task.channel);
      break;
    }
    try {
      conn->consume_input();
    } catch (const db::DbError& e) {
      TAVRIN_LOG_ERROR("tavrin::notify", "Error receiving NOTIFY on {}: {}", task.channel, e.what());
      throw TavrinError::other(e);
    }
  }
  TAVRIN_LOG_INFO("tavrin::notify", "Stopped LISTEN on channel: {}", task.channel);
}

asio::awaitable<void> run_listener(ListenerTask task) {
  for (;;) {
    if (task.shutdown.is_cancelled()) {
      TAVRIN_LOG_INFO("tavrin::notify", "LISTEN task for {} shutting down", task.channel);
      co_return;
    }
    std::optional<std::string> failure;
    try {
      co_await listen_loop(task);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure) {
      TAVRIN_LOG_INFO("tavrin::notify", "LISTEN loop for {} completed normally", task.channel);
      co_return;
    }
    ++task.failures;
    TAVRIN_LOG_ERROR("tavrin::notify", "LISTEN error for {}: {} (attempt {}/{})", task.channel, *failure,
                     task.failures, kMaxFailures);
    if (task.failures >= kMaxFailures) {
      TAVRIN_LOG_ERROR("tavrin::notify", "Max retries reached for LISTEN on {}, giving up", task.channel);
      co_return;
    }
    // Not cut short by shutdown: the token is looked at once the wait is over.
    asio::steady_timer backoff(co_await asio::this_coro::executor, std::chrono::seconds(1u << task.failures));
    co_await backoff.async_wait(asio::use_awaitable);
  }
}

}  // namespace

NotifyManager::NotifyManager(std::shared_ptr<const context::AppContext> context)
    : channel_(channel_name(context->app_name)), context_(std::move(context)) {}

PayloadReceiver NotifyManager::start_listener() const {
  if (context_->database_url.kind() != database_url::DatabaseKind::PostgreSql)
    throw TavrinError::unsupported("LISTEN/NOTIFY is only supported on PostgreSQL");
  if (!context_->runtime_handle) throw TavrinError::runtime("the context has no runtime to listen on");
  runtime::Runtime& runtime = *context_->runtime_handle;
  auto payloads = std::make_shared<PayloadChannel>(runtime.executor(), kPayloadCapacity);
  runtime.spawn(run_listener(ListenerTask(channel_, context_->database_url, context_->shutdown_token, payloads)));
  return PayloadReceiver(std::move(payloads));
}

}  // namespace tavrin::notify
