// The worker's end of the listener's payload channel.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "runtime/channel.hpp"

namespace tavrin::notify {

using PayloadChannel = runtime::Channel<std::string>;

// Dropping it closes the channel, which stops the listener at its next
// notification; the listener closes it when it ends, so a pending receive then
// returns none.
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

  // co_await receiver.channel().receive()
  PayloadChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<PayloadChannel> channel_;
};

}  // namespace tavrin::notify
