// The bounded channel, alone and selected against timers and tokens.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/block_on.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tavrin::runtime {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::eventually;
using testing::sleep_for;

// The next value within `timeout`, none when nothing came or the channel is closed.
boost::asio::awaitable<std::optional<int>> receive_within(Channel<int>& channel, std::chrono::milliseconds timeout) {
  auto got = co_await (channel.receive() || sleep_for(timeout));
  // A won receive yields its own optional, which is empty when the channel is closed. A lost
  // receive yields nothing.
  co_return got.index() == 0 ? std::get<0>(got) : std::nullopt;
}

// Capacity 2, so the third send is refused. One receive frees a slot for 4, and values come out in
// order: 1, 2, 4.
TEST(RuntimeChannel, KeepsOrderUpToItsCapacity) {
  Runtime runtime(2);
  Channel<int> channel(2);
  EXPECT_TRUE(channel.try_send(1));
  EXPECT_TRUE(channel.try_send(2));
  EXPECT_FALSE(channel.try_send(3)) << "capacity is the bound";
  EXPECT_EQ(block_on(runtime, channel.receive()), 1);
  EXPECT_TRUE(channel.try_send(4));
  EXPECT_EQ(block_on(runtime, channel.receive()), 2);
  EXPECT_EQ(block_on(runtime, channel.receive()), 4);
}

// offer takes its argument by reference and moves from it only on Sent. Full and Closed leave the
// value with the caller, and once closed there are no free slots even though the buffer is empty.
TEST(RuntimeChannel, AnOfferLeavesARefusedValueWithTheCallerAndSaysWhy) {
  Channel<std::unique_ptr<int>> channel(1);
  auto first = std::make_unique<int>(1);
  auto second = std::make_unique<int>(2);
  EXPECT_EQ(channel.free_slots(), 1u);
  EXPECT_EQ(channel.offer(first), Offer::Sent);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(channel.free_slots(), 0u);
  EXPECT_EQ(channel.offer(second), Offer::Full);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*channel.try_receive().value(), 1);
  EXPECT_FALSE(channel.try_receive().has_value()) << "empty: nothing, without waiting";
  channel.close();
  EXPECT_EQ(channel.offer(second), Offer::Closed);
  EXPECT_EQ(*second, 2);
  EXPECT_EQ(channel.free_slots(), 0u);
}

// Fifty rounds: each 1ms receive times out, and that lost receive must not swallow the value sent
// next.
TEST(RuntimeChannel, AReceiveThatLostASelectLeavesTheChannelWorking) {
  Runtime runtime(4);
  Channel<int> channel(1);
  CancellationToken token;
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(block_on(runtime, receive_within(channel, 1ms)), std::nullopt);
    ASSERT_TRUE(channel.try_send(round)) << "round " << round;
    EXPECT_EQ(block_on(runtime, receive_within(channel, 1s)), round);
  }
  // The token is already cancelled, so its branch wins with index 1. The channel must still
  // deliver 7 afterwards.
  token.cancel();
  auto lost = block_on(runtime, [](Channel<int>& channel, CancellationToken token) -> boost::asio::awaitable<bool> {
    co_return (co_await (channel.receive() || token.wait())).index() == 1;
  }(channel, token));
  EXPECT_TRUE(lost);
  EXPECT_TRUE(channel.try_send(7));
  EXPECT_EQ(block_on(runtime, receive_within(channel, 1s)), 7);
}

// Receivers race a 0ms timer on every pass, so most receives lose. The received total must still
// reach exactly 2000.
TEST(RuntimeChannel, NoValueIsLostWhileReceivesRaceTheirTimers) {
  constexpr int kValues = 2000;
  Runtime runtime(4);
  // Capacity equals the number of values, so try_send fails only while the buffer is full.
  Channel<int> channel(kValues);
  std::atomic<int> received{0};
  std::vector<TaskHandle> receivers;
  CancellationToken done;
  for (int i = 0; i < 3; ++i)
    receivers.push_back(runtime.spawn(
        [](Channel<int>& channel, std::atomic<int>& received, CancellationToken done) -> boost::asio::awaitable<void> {
          while (!done.is_cancelled()) {
            auto got = co_await (channel.receive() || sleep_for(0ms));
            if (got.index() == 0) ++received;
          }
        }(channel, received, done)));
  std::thread sender([&] {
    for (int i = 0; i < kValues; ++i) {
      while (!channel.try_send(i)) std::this_thread::yield();
      // A pause every 64 values lets receivers park between sends.
      if (i % 64 == 0) std::this_thread::sleep_for(100us);
    }
  });
  sender.join();
  EXPECT_TRUE(eventually([&] { return received.load() == kValues; }, 5s)) << received.load();
  done.cancel();
  EXPECT_TRUE(TaskHandle::join_all(receivers, 2s));
}

TEST(RuntimeChannel, CloseWakesEveryReceiverAndDropsWhatWasBuffered) {
  Runtime runtime(4);
  Channel<int> channel(4);
  std::atomic<int> ended{0};
  std::vector<TaskHandle> receivers;
  for (int i = 0; i < 3; ++i)
    receivers.push_back(
        runtime.spawn([](Channel<int>& channel, std::atomic<int>& ended) -> boost::asio::awaitable<void> {
          // Loops until receive yields nothing, which happens once the channel is closed.
          while (co_await channel.receive()) {}
          ++ended;
        }(channel, ended)));
  std::this_thread::sleep_for(20ms);
  channel.close();
  EXPECT_TRUE(TaskHandle::join_all(receivers, 2s));
  EXPECT_EQ(ended.load(), 3);
  EXPECT_FALSE(channel.is_open());
  EXPECT_FALSE(channel.try_send(1));

  // A value already buffered is dropped by close(): the receive yields nothing although 1 was
  // sent.
  Channel<int> buffered(4);
  EXPECT_TRUE(buffered.try_send(1));
  buffered.close();
  EXPECT_EQ(block_on(runtime, buffered.receive()), std::nullopt);
}

// A send from a thread outside the runtime must wake the parked receiver within its 2s window.
TEST(RuntimeChannel, AParkedReceiverWakesOnASendFromAPlainThread) {
  Runtime runtime(2);
  Channel<int> channel(1);
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    channel.try_send(5);
  });
  EXPECT_EQ(block_on(runtime, receive_within(channel, 2s)), 5);
  sender.join();
}

}  // namespace
}  // namespace tavrin::runtime
