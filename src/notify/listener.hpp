// The worker's wake-up listener on PostgreSQL: a task on the runtime with a
// connection of its own, LISTENing on the application's channel and passing
// every payload (a queue name) to the worker loop through a bounded channel.
// Notifications are hints: a full, dead or missing listener only delays work
// until the worker's next poll.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>

#include "context/app_context.hpp"
#include "db/pg_listen_connection.hpp"
#include "notify/listener_config.hpp"
#include "notify/payload_receiver.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_handle.hpp"

namespace tavrin::notify {

// The loop and its steps. A step runs alone in a test; the loop calls them in
// turn from one coroutine, never two at once.
//
// The loop gives up for good after the config's last allowed failed connection
// (connect, LISTEN or receive) over its whole life, waiting the doubling
// backoff before each retry; it ends quietly when the shutdown token is
// cancelled, also during a backoff, or when the receiver is dropped.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  enum class Step {
    Continue,  // go on with the next receive
    Failed,    // logged and counted: back off, then connect again
    Finished,  // shutdown, or the worker's end is gone: end quietly
  };

  Listener(ListenerConfig config, runtime::CancellationToken shutdown, std::shared_ptr<PayloadChannel> payloads,
           std::shared_ptr<runtime::Clock> clock);
  // Closes the payload channel, so the worker sees the listener is gone.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Runs the loop on the runtime; the handle ends with it.
  runtime::TaskHandle start(runtime::Runtime& runtime);
  boost::asio::awaitable<void> run();

  // Opens the connection and LISTENs on the channel.
  Step connect_once();
  // Waits until the server sends something or shutdown, then hands every
  // notification that came to the worker. Needs a connection.
  boost::asio::awaitable<Step> receive_once();
  // After a failure: false, logged, when it was the last one allowed;
  // otherwise true once its backoff is over or shutdown cut it short.
  boost::asio::awaitable<bool> backoff_once();

  std::uint32_t failures() const { return failures_; }
  bool connected() const { return connection_ != nullptr; }

 private:
  Step fail(const std::string& error);
  Step finish();
  bool forward_pending();

  const ListenerConfig config_;
  const runtime::CancellationToken shutdown_;
  const std::shared_ptr<PayloadChannel> payloads_;
  const std::shared_ptr<runtime::Clock> clock_;
  std::uint32_t failures_ = 0;
  std::unique_ptr<db::PgListenConnection> connection_;
  std::optional<boost::asio::generic::stream_protocol::socket> socket_;  // watches connection_'s descriptor
};

// A listener's two ends: the payloads for the worker and the task running it.
struct StartedListener {
  PayloadReceiver receiver;
  runtime::TaskHandle task;
};

class NotifyManager {
 public:
  explicit NotifyManager(std::shared_ptr<const context::AppContext> context);

  // "{app_name}_jobs"
  const std::string& channel() const { return channel_; }

  // Starts a listener on the context's runtime with the context's shutdown
  // token: it gives up after its fifth failed connection, waiting 2, 4, 8 and
  // 16 s before the retries. Throws TavrinError (Unsupported) when the
  // database is not PostgreSQL.
  StartedListener start_listener() const;

 private:
  std::string channel_;
  std::shared_ptr<const context::AppContext> context_;
};

}  // namespace tavrin::notify
