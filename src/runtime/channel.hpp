// The bounded channel between coroutines: Asio's thread-safe channel, used as is.
//
//   Channel<std::string> payloads(runtime.executor(), 200);
//   payloads.try_send(boost::system::error_code{}, text);   // false when full or closed
//   auto text = co_await payloads.async_receive(use_awaitable);
//
// async_receive honours per-operation cancellation, so it can be selected
// against CancellationToken::wait() with `||`. After close() every receive
// fails with experimental::error::channel_closed, buffered values included.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace tavrin::runtime {

template <class T>
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

}  // namespace tavrin::runtime
