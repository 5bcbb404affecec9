// Live statistics: one computation per interval shared by every open stream,
// the event framing, keep-alives and the ends of a stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "control_plane/live_stats.hpp"
#include "runtime/manual_clock.hpp"

namespace tavrin::control_plane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Records every chunk; refuses once `capacity` chunks were taken (a client
// that went away).
class RecordingWriter : public http::StreamWriter {
 public:
  explicit RecordingWriter(std::size_t capacity = 1000) : capacity_(capacity) {}
  asio::awaitable<bool> write(std::string_view chunk) override {
    std::lock_guard lock(mutex_);
    if (chunks_.size() >= capacity_) co_return false;
    chunks_.emplace_back(chunk);
    co_return true;
  }
  std::vector<std::string> chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> chunks_;
  std::size_t capacity_;
};

// A fragment per computation, numbered.
struct CountingCompute {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  LiveStats::Compute function() const {
    return [calls = calls]() -> std::optional<std::string> { return "tick " + std::to_string(++*calls); };
  }
};

class Streams {
 public:
  Streams() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Streams() {
    work_.reset();
    for (auto& thread : threads_) thread.join();
  }
  std::future<void> open(LiveStats& stats, RecordingWriter& out, runtime::CancellationToken shutdown,
                         std::chrono::seconds keep_alive = 15s) {
    return asio::co_spawn(asio::make_strand(io_), stream_live_stats(stats, out, shutdown, clock_, keep_alive),
                          asio::use_future);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  runtime::SteadyClock clock_;
};

TEST(LiveStatsTest, AnEventIsTheFragmentLineByLine) {
  EXPECT_EQ(sse_message("a\nb"), "event: message\ndata: a\ndata: b\n\n");
  EXPECT_EQ(sse_message("a\n"), "event: message\ndata: a\ndata: \n\n");
  EXPECT_EQ(sse_message("a\n\nb"), "event: message\ndata: a\ndata: \ndata: b\n\n");
  EXPECT_EQ(sse_message(""), "event: message\ndata: \n\n");
}

TEST(LiveStatsTest, ManyStreamsShareOneComputationPerInterval) {
  CountingCompute compute;
  runtime::CancellationToken shutdown;
  LiveStats stats(compute.function(), 100ms, shutdown);
  Streams streams;
  std::vector<std::unique_ptr<RecordingWriter>> writers;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 10; ++i) {
    writers.push_back(std::make_unique<RecordingWriter>());
    done.push_back(streams.open(stats, *writers.back(), shutdown));
  }
  std::this_thread::sleep_for(550ms);
  shutdown.cancel();
  for (auto& stream : done) EXPECT_EQ(stream.wait_for(5s), std::future_status::ready);

  const int computed = compute.calls->load();
  EXPECT_GE(computed, 3);
  EXPECT_EQ(stats.computations(), static_cast<std::uint64_t>(computed));
  for (const auto& writer : writers) {
    const auto chunks = writer->chunks();
    ASSERT_FALSE(chunks.empty());
    // Every stream saw the computations in order, each at most once.
    for (std::size_t i = 1; i < chunks.size(); ++i) EXPECT_LT(chunks[i - 1], chunks[i]);
    EXPECT_LE(chunks.size(), static_cast<std::size_t>(computed));
    EXPECT_GE(chunks.size() + 1, static_cast<std::size_t>(computed));
  }
}

TEST(LiveStatsTest, TheFirstEventComesAtOnceAndTheComputationStopsWithTheLastStream) {
  CountingCompute compute;
  runtime::CancellationToken shutdown;
  LiveStats stats(compute.function(), 1h, shutdown);
  Streams streams;
  RecordingWriter first(1);  // goes away at its second write
  auto first_done = streams.open(stats, first, shutdown, 1s);
  EXPECT_EQ(first_done.wait_for(5s), std::future_status::ready);  // event, then a refused keep-alive
  EXPECT_EQ(first.chunks(), std::vector<std::string>{sse_message("tick 1")});

  // A stream opened within the interval gets the shared figures at once.
  RecordingWriter second(1);
  auto second_done = streams.open(stats, second, shutdown, 1s);
  EXPECT_EQ(second_done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.chunks(), std::vector<std::string>{sse_message("tick 1")});
  EXPECT_EQ(compute.calls->load(), 1);
}

TEST(LiveStatsTest, SkippedTicksLeaveOnlyKeepAlives) {
  runtime::CancellationToken shutdown;
  std::atomic<int> calls = 0;
  LiveStats stats([&]() -> std::optional<std::string> { ++calls; return std::nullopt; }, 1h, shutdown);
  Streams streams;
  RecordingWriter out(3);
  auto done = streams.open(stats, out, shutdown, 1s);
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(out.chunks(), (std::vector<std::string>{":\n\n", ":\n\n", ":\n\n"}));
  EXPECT_EQ(calls.load(), 1);
}

TEST(LiveStatsTest, ShutdownEndsEveryStream) {
  CountingCompute compute;
  runtime::CancellationToken shutdown;
  LiveStats stats(compute.function(), 1h, shutdown);
  Streams streams;
  RecordingWriter a, b;
  auto a_done = streams.open(stats, a, shutdown);
  auto b_done = streams.open(stats, b, shutdown);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a_done.wait_for(0s), std::future_status::timeout);
  shutdown.cancel();
  EXPECT_EQ(a_done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b_done.wait_for(5s), std::future_status::ready);
}

TEST(LiveStatsTest, KeepAlivesFollowQuietPeriodsOnTheStreamClock) {
  // The manual clock lets every keep-alive wait pass at once.
  CountingCompute compute;
  runtime::CancellationToken shutdown;
  LiveStats stats(compute.function(), 1h, shutdown);
  const auto held = stats.subscribe();
  while (!stats.latest()->computed) std::this_thread::sleep_for(1ms);
  asio::io_context io;
  runtime::testing::ManualClock clock;
  RecordingWriter out(3);
  auto done = asio::co_spawn(io, stream_live_stats(stats, out, shutdown, clock, 15s), asio::use_future);
  io.run();
  done.get();
  EXPECT_EQ(out.chunks(), (std::vector<std::string>{sse_message("tick 1"), ":\n\n", ":\n\n"}));
  for (const auto wait : clock.sleeps()) EXPECT_EQ(wait, 15s);
}

}  // namespace
}  // namespace tavrin::control_plane
