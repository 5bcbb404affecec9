// Live statistics: one computation per interval shared by every open stream,
// the event framing, keep-alives and the ends of a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "control_plane/live_stats.hpp"

namespace tavrin::control_plane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Records every chunk; refuses once `capacity` chunks were taken (a client
// that went away).
class RecordingWriter : public http::StreamWriter {
 public:
  // Once capacity chunks are stored, write returns false, which the stream treats as a client that
  // went away.
  explicit RecordingWriter(std::size_t capacity = 1000) : capacity_(capacity) {}
  asio::awaitable<bool> write(std::string_view chunk) override {
    // Streams run on two io threads while the test thread reads chunks(), so both sides take the
    // mutex.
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
  // Shared, so every copy of the function and the test count into one counter.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  LiveStats::Compute function() const {
    // The counter is incremented before it is read, so the first fragment is "tick 1".
    return [calls = calls]() -> std::optional<std::string> { return "tick " + std::to_string(++*calls); };
  }
};

class Streams {
 public:
  // The work guard keeps both run() calls from returning while no stream is open.
  Streams() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Streams() {
    // Dropping the guard lets run() return once the pending work is done; the joins then wait for
    // both threads.
    work_.reset();
    for (auto& thread : threads_) thread.join();
  }
  std::future<void> open(LiveStats& stats, RecordingWriter& out, runtime::CancellationToken shutdown,
                         std::chrono::seconds keep_alive = 15s) {
    // Each stream gets its own strand on the two-thread pool; the future becomes ready when the
    // coroutine ends and carries any exception it threw.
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
  // Each line of the fragment becomes its own data line and a blank line ends the event, so a
  // trailing newline or an empty fragment produces an empty data line.
  EXPECT_EQ(sse_message("a\nb"), "event: message\ndata: a\ndata: b\n\n");
  EXPECT_EQ(sse_message("a\n"), "event: message\ndata: a\ndata: \n\n");
  EXPECT_EQ(sse_message("a\n\nb"), "event: message\ndata: a\ndata: \ndata: b\n\n");
  EXPECT_EQ(sse_message(""), "event: message\ndata: \n\n");
}

// Polls `condition` for up to 10 s.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// stoi reads the digits after "tick " and stops at the newline that follows them in the framed
// event.
int tick_number(const std::string& event) {
  return std::stoi(event.substr(event.find("tick ") + 5));
}

TEST(LiveStatsTest, ManyStreamsShareOneComputationPerInterval) {
  CountingCompute compute;
  runtime::CancellationToken shutdown;
  // A 100 ms interval shared by ten streams.
  LiveStats stats(compute.function(), 100ms, shutdown);
  Streams streams;
  std::vector<std::unique_ptr<RecordingWriter>> writers;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 10; ++i) {
    writers.push_back(std::make_unique<RecordingWriter>());
    done.push_back(streams.open(stats, *writers.back(), shutdown));
  }
  // Once every stream has its first figures, each tick is computed once for all of them.
  ASSERT_TRUE(eventually([&] {
    return std::all_of(writers.begin(), writers.end(), [](const auto& writer) { return !writer->chunks().empty(); });
  }));
  // Counting starts once every stream has received something, so the first on-demand computations
  // are left out of the bound.
  const auto opened = std::chrono::steady_clock::now();
  const std::uint64_t before = stats.computations();
  ASSERT_TRUE(eventually([&] { return stats.computations() >= before + 3; }));
  shutdown.cancel();
  const auto elapsed = std::chrono::steady_clock::now() - opened;
  for (auto& stream : done) EXPECT_EQ(stream.wait_for(5s), std::future_status::ready);

  const auto computed = static_cast<std::uint64_t>(compute.calls->load());
  EXPECT_EQ(stats.computations(), computed);
  // At most one computation per interval plus two at the edges: with 350 ms elapsed, 350 / 100 + 2
  // allows 5 beyond before.
  EXPECT_LE(computed - before, static_cast<std::uint64_t>(elapsed / 100ms) + 2);
  for (const auto& writer : writers) {
    const auto chunks = writer->chunks();
    ASSERT_FALSE(chunks.empty());
    // Every stream saw the computations in order, each at most once (a slow one only the latest).
    for (std::size_t i = 1; i < chunks.size(); ++i) EXPECT_LT(tick_number(chunks[i - 1]), tick_number(chunks[i]));
  }
}

TEST(LiveStatsTest, EachStreamStartsAtOnceWithFiguresReadAfterItOpened) {
  CountingCompute compute;
  runtime::CancellationToken shutdown;
  // With a one-hour interval only the computations triggered by opening streams can run.
  LiveStats stats(compute.function(), 1h, shutdown);
  Streams streams;
  // Capacity 1: it takes the first event and refuses the keep-alive due after 1 s, which ends the
  // stream.
  RecordingWriter first(1);  // goes away at its second write
  auto first_done = streams.open(stats, first, shutdown, 1s);
  EXPECT_EQ(first_done.wait_for(5s), std::future_status::ready);  // event, then a refused keep-alive
  EXPECT_EQ(first.chunks(), std::vector<std::string>{sse_message("tick 1")});

  // Within the interval: not the figures from before it opened, nor a wait for the next tick.
  RecordingWriter second(1);
  auto second_done = streams.open(stats, second, shutdown, 1s);
  EXPECT_EQ(second_done.wait_for(5s), std::future_status::ready);
  // The second stream opens after tick 1 exists, yet it receives a new computation (tick 2) rather
  // than the old figures or a wait for the hour.
  EXPECT_EQ(second.chunks(), std::vector<std::string>{sse_message("tick 2")});
  EXPECT_EQ(compute.calls->load(), 2);
}

TEST(LiveStatsTest, AStreamOpenedDuringAComputationGetsTheNextOneRightAfter) {
  runtime::CancellationToken shutdown;
  std::atomic<int> calls = 0;
  std::promise<void> entered;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  LiveStats stats(
      [&]() -> std::optional<std::string> {
        // The first call blocks until released, so the second subscribe happens while that
        // computation is under way.
        if (++calls == 1) {
          entered.set_value();
          released.wait();
        }
        return "tick";
      },
      1h, shutdown);
  const auto first = stats.subscribe();
  entered.get_future().wait();
  const auto during = stats.subscribe();
  // fresh_from is the first serial a subscriber accepts; the computation under way began before
  // during subscribed, so during needs serial 2.
  EXPECT_EQ(first.fresh_from(), 1u);
  EXPECT_EQ(during.fresh_from(), 2u);  // the computation under way began before it
  release.set_value();
  // Releasing the first computation starts the one owed to during right away.
  EXPECT_TRUE(eventually([&] { return stats.latest()->serial == 2; }));  // not an hour later
}

TEST(LiveStatsTest, SkippedTicksLeaveOnlyKeepAlives) {
  runtime::CancellationToken shutdown;
  std::atomic<int> calls = 0;
  // Every computation returns nullopt, which produces no event.
  LiveStats stats([&]() -> std::optional<std::string> { ++calls; return std::nullopt; }, 1h, shutdown);
  Streams streams;
  RecordingWriter out(3);
  auto done = streams.open(stats, out, shutdown, 1s);
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  // Capacity 3, so the stream ends at its fourth write; only keep-alive comments were written, and
  // the skipped tick was not retried (one call).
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
  // After 100 ms with no event due for an hour, both streams are still open.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a_done.wait_for(0s), std::future_status::timeout);
  shutdown.cancel();
  EXPECT_EQ(a_done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b_done.wait_for(5s), std::future_status::ready);
}

// Every wait passes at once, as on the manual clock, except the first, which
// lasts until another branch wins it (the figures a new stream waits for).
class FirstWaitHeldClock final : public runtime::Clock {
 public:
  asio::awaitable<void> sleep_for(duration wait) override {
    if (sleeps_.empty()) {
      sleeps_.push_back(wait);
      // The timer's hour stands for the wait for the new stream's figures; the stream cancels it
      // when those figures win the race.
      asio::steady_timer held(co_await asio::this_coro::executor, 1h);
      boost::system::error_code cancelled;
      // redirect_error keeps the cancellation from throwing out of sleep_for.
      co_await held.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
      co_return;
    }
    sleeps_.push_back(wait);
    // Later waits return at once and only move now_ forward by the requested amount.
    now_ += wait;
  }
  time_point now() const override { return now_; }
  const std::vector<duration>& sleeps() const { return sleeps_; }

 private:
  std::vector<duration> sleeps_;
  time_point now_{};
};

TEST(LiveStatsTest, KeepAlivesFollowQuietPeriodsOnTheStreamClock) {
  CountingCompute compute;
  runtime::CancellationToken shutdown;
  LiveStats stats(compute.function(), 1h, shutdown);
  // The held subscription makes LiveStats compute tick 1 before the stream opens.
  const auto held = stats.subscribe();
  ASSERT_TRUE(eventually([&] { return stats.latest()->serial != 0; }));
  asio::io_context io;
  FirstWaitHeldClock clock;
  RecordingWriter out(3);
  // Runs on this thread's own io_context with the test clock; io.run() returns once the stream
  // ends at its fourth write.
  auto done = asio::co_spawn(io, stream_live_stats(stats, out, shutdown, clock, 15s), asio::use_future);
  io.run();
  done.get();
  // The stream sends the fresh tick 2, then a keep-alive after each quiet 15 s period; every
  // recorded wait is the keep-alive period.
  EXPECT_EQ(out.chunks(), (std::vector<std::string>{sse_message("tick 2"), ":\n\n", ":\n\n"}));
  for (const auto wait : clock.sleeps()) EXPECT_EQ(wait, 15s);
}

}  // namespace
}  // namespace tavrin::control_plane
