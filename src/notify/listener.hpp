// The worker's wake-up listener on PostgreSQL: a task on the runtime with a
// connection of its own, LISTENing on the application's channel and passing
// every payload (a queue name) to the worker loop through a bounded channel.
// Notifications are hints: a full, dead or missing listener only delays work
// until the worker's next poll.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "context/app_context.hpp"
#include "runtime/channel.hpp"

namespace tavrin::notify {

inline constexpr std::size_t kPayloadCapacity = 200;

using PayloadChannel = runtime::Channel<std::string>;

// The worker's end of the payload channel. Dropping it closes the channel,
// which stops the listener at its next notification; the listener closes it
// when it ends, so a pending receive then fails with channel_closed.
class PayloadReceiver {
 public:
  explicit PayloadReceiver(std::shared_ptr<PayloadChannel> channel) : channel_(std::move(channel)) {}
  PayloadReceiver(PayloadReceiver&&) noexcept = default;
  // Replacing a receiver closes its channel, which stops its listener.
  PayloadReceiver& operator=(PayloadReceiver&& other) noexcept {
    if (this != &other) {
      if (channel_) channel_->close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~PayloadReceiver() {
    if (channel_) channel_->close();
  }

  // co_await receiver.channel().async_receive(use_awaitable)
  PayloadChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<PayloadChannel> channel_;
};

class NotifyManager {
 public:
  explicit NotifyManager(std::shared_ptr<const context::AppContext> context);

  // "{app_name}_jobs"
  const std::string& channel() const { return channel_; }

  // Spawns the listener task, detached, on the context's runtime. Throws
  // TavrinError (Unsupported) when the database is not PostgreSQL.
  //
  // The task gives up for good after its fifth failed connection (connect,
  // LISTEN or receive) over its whole life, waiting 2, 4, 8 and 16 s before
  // the retries; it ends quietly when the shutdown token is cancelled or the
  // receiver is dropped.
  PayloadReceiver start_listener() const;

 private:
  std::string channel_;
  std::shared_ptr<const context::AppContext> context_;
};

}  // namespace tavrin::notify
