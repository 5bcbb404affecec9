// The listener's steps called one by one, and its loop with a clock that does
// not wait: failure counting, backoffs, giving up and shutdown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "error/error.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "notify/listener.hpp"
#include "notify/postgres_notify_support.hpp"
#include "notify/sender.hpp"
#include "runtime/block_on.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime_test_support.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::notify {
namespace {

using namespace std::chrono_literals;
using runtime::block_on;
using runtime::testing::eventually;
using runtime::testing::ManualClock;
using testing::PostgresNotifyTest;
using Step = Listener::Step;

// Nothing listens on port 1, so every connection is refused at once.
constexpr const char* kUnreachableUrl = "postgres://postgres@127.0.0.1:1/test";

using test_support::count_logged;

// Every failure is logged under the channel "unreachable_jobs", which the expected texts below
// name.
ListenerConfig unreachable_config(std::uint32_t max_failures = 5, std::chrono::seconds first_backoff = 2s) {
  return ListenerConfig{.channel = "unreachable_jobs",
                        .url = database_url::DatabaseUrl::parse(kUnreachableUrl),
                        .max_failures = max_failures,
                        .first_backoff = first_backoff};
}

// The default clock is a ManualClock that does not wait, and its sleeps() lists the durations the
// listener asked to sleep.
std::shared_ptr<Listener> make_listener(ListenerConfig config, runtime::CancellationToken shutdown,
                                        std::shared_ptr<PayloadChannel> payloads,
                                        std::shared_ptr<runtime::Clock> clock = std::make_shared<ManualClock>()) {
  return std::make_shared<Listener>(std::move(config), std::move(shutdown), std::move(payloads), std::move(clock));
}

// The channel is the app name plus "_jobs", and backoff_after(n) doubles from 2s: 1→2s, 2→4s,
// 3→8s, 4→16s.
TEST(NotifyListenerConfig, ComesFromTheContextWithTheDocumentedLimits) {
  auto ctx = test_support::test_context(test_support::test_pool(db::Backend::Sqlite), query_builder::TableConfig());
  ctx->app_name = "MyApp";
  ctx->database_url = database_url::DatabaseUrl::parse(kUnreachableUrl);
  const ListenerConfig config = ListenerConfig::from_context(*ctx);
  EXPECT_EQ(config.channel, "MyApp_jobs");
  EXPECT_EQ(config.url, ctx->database_url);
  EXPECT_EQ(config.payload_capacity, kPayloadCapacity);
  EXPECT_EQ(config.max_failures, 5u);
  // Four backoffs are enough with a limit of 5, since the fifth failure gives up without waiting.
  const std::vector<std::chrono::seconds> backoffs = {config.backoff_after(1), config.backoff_after(2),
                                                      config.backoff_after(3), config.backoff_after(4)};
  EXPECT_EQ(backoffs, (std::vector<std::chrono::seconds>{2s, 4s, 8s, 16s}));
}

// Each case changes one field of an otherwise valid config, and check() must throw TavrinError
// with that kind and exactly that text.
TEST(NotifyListenerConfig, RefusesValuesTheLoopCannotWorkWith) {
  struct Case {
    void (*change)(ListenerConfig&);
    TavrinError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {[](ListenerConfig& c) { c.url = database_url::DatabaseUrl::parse("sqlite:///x.db"); },
       TavrinError::Kind::Unsupported, "Unsupported operation: LISTEN/NOTIFY is only supported on PostgreSQL"},
      {[](ListenerConfig& c) { c.payload_capacity = 0; }, TavrinError::Kind::Config,
       "Configuration error: the listener's payload capacity must be at least 1"},
      {[](ListenerConfig& c) { c.max_failures = 0; }, TavrinError::Kind::Config,
       "Configuration error: the listener's failure limit must be within 1..16"},
      {[](ListenerConfig& c) { c.max_failures = 17; }, TavrinError::Kind::Config,
       "Configuration error: the listener's failure limit must be within 1..16"},
      {[](ListenerConfig& c) { c.first_backoff = 0s; }, TavrinError::Kind::Config,
       "Configuration error: the listener's first backoff must be positive"},
  };
  // The unchanged config passes, so each throw below comes from the one field its case changes.
  EXPECT_NO_THROW(unreachable_config().check());
  for (const auto& c : cases) {
    ListenerConfig config = unreachable_config();
    c.change(config);
    try {
      config.check();
      // Reached only when check() returned without throwing.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// With a limit of 3, the first two failures back off for 2s and 4s and return true; the third
// reaches the limit, logs that it gives up and returns false without sleeping.
TEST(NotifyListenerSteps, EachFailedConnectionIsLoggedCountedAndBackedOffUntilTheLast) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::notify=info"));
  runtime::Runtime runtime(2);
  auto clock = std::make_shared<ManualClock>();
  // The default-constructed token is never cancelled, and the channel holds a single payload.
  auto listener = make_listener(unreachable_config(3), {}, std::make_shared<PayloadChannel>(1), clock);
  const bool backs_off[] = {true, true, false};
  for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(listener->connect_once(), Step::Failed);
    EXPECT_FALSE(listener->connected());
    EXPECT_EQ(listener->failures(), attempt);
    // Each failure adds one error line, so the running count equals the attempt number.
    EXPECT_EQ(count_logged(log, "LISTEN error for unreachable_jobs: "), attempt);
    // The attempt is shown as "n/3", and each number appears exactly once.
    EXPECT_EQ(count_logged(log, fmt::format("(attempt {}/3)", attempt)), 1u);
    EXPECT_EQ(block_on(runtime, listener->backoff_once()), backs_off[attempt - 1]);
  }
  // Only two sleeps were requested; the last attempt did not wait.
  EXPECT_EQ(clock->sleeps(), (std::vector<runtime::Clock::duration>{2s, 4s}));
  EXPECT_EQ(count_logged(log, "Max retries reached for LISTEN on unreachable_jobs, giving up"), 1u);
}

struct LoopCase {
  std::uint32_t max_failures;
  std::chrono::seconds first_backoff;
  std::vector<runtime::Clock::duration> sleeps;
};

// Traced: limit 3 with first backoff 1s sleeps 1s and 2s, and limit 1 gives up at the first
// failure without sleeping; the number of errors logged always equals the limit.
TEST(NotifyListenerLoop, GivesUpAfterItsLastAllowedFailureHavingWaitedTheDoublingBackoffs) {
  const LoopCase cases[] = {
      {5, 2s, {2s, 4s, 8s, 16s}},
      {1, 2s, {}},
      {3, 1s, {1s, 2s}},
  };
  runtime::Runtime runtime(2);
  for (const auto& c : cases) {
    logging::LogCapture log(*logging::Filter::parse("tavrin::notify=info"));
    auto clock = std::make_shared<ManualClock>();
    auto payloads = std::make_shared<PayloadChannel>(1);
    const runtime::TaskHandle task =
        make_listener(unreachable_config(c.max_failures, c.first_backoff), {}, payloads, clock)->start(runtime);
    ASSERT_TRUE(task.join_for(10s)) << c.max_failures;
    EXPECT_EQ(clock->sleeps(), c.sleeps) << c.max_failures;
    EXPECT_EQ(count_logged(log, "LISTEN error for unreachable_jobs: "), c.max_failures);
    EXPECT_EQ(count_logged(log, "Max retries reached for LISTEN on unreachable_jobs, giving up"), 1u);
    // Giving up closes the payload channel.
    EXPECT_FALSE(payloads->is_open()) << "the worker sees the listener is gone";
  }
}

// A real clock and a one-hour backoff mean the task can only end within 5s if cancelling cuts the
// sleep short.
TEST(NotifyListenerLoop, ShutdownCutsABackoffShort) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::notify=info"));
  runtime::Runtime runtime(2);
  runtime::CancellationToken shutdown;
  const runtime::TaskHandle task =
      make_listener(unreachable_config(5, 3600s), shutdown, std::make_shared<PayloadChannel>(1),
                    std::make_shared<runtime::SteadyClock>())
          ->start(runtime);
  // Waits for the first failure so the loop is inside its backoff when shutdown comes.
  ASSERT_TRUE(eventually([&] { return count_logged(log, "(attempt 1/5)") == 1; }, 10s));
  shutdown.cancel();
  EXPECT_TRUE(task.join_for(5s));
  EXPECT_EQ(count_logged(log, "LISTEN task for unreachable_jobs shutting down"), 1u);
}

// connected_listener() replaces ctx_ and payloads_ on every call, so each case in a loop gets a
// fresh context and channel.
class NotifyListenerStepsTest : public PostgresNotifyTest {
 public:
  // A listener on a fresh context, connected and LISTENing.
  std::shared_ptr<Listener> connected_listener() {
    ctx_ = make_context();
    payloads_ = std::make_shared<PayloadChannel>(kPayloadCapacity);
    auto listener = make_listener(ListenerConfig::from_context(*ctx_), ctx_->shutdown_token, payloads_);
    // Continue means the dedicated connection is open; await_listener then waits for the server to
    // show its LISTEN session, whose pid is kept for terminate_backend.
    EXPECT_EQ(listener->connect_once(), Step::Continue);
    EXPECT_TRUE(listener->connected());
    pid_ = await_listener(channel());
    return listener;
  }

  std::string channel() const { return channel_name(ctx_->app_name); }
  // Sends through a pool connection, separate from the listener's own.
  void send(const std::string& payload) { send_notify(ctx_->app_name, *pool_->acquire(), payload); }

  std::shared_ptr<context::AppContext> ctx_;
  std::shared_ptr<PayloadChannel> payloads_;
  std::int64_t pid_ = 0;
};

TEST_F(NotifyListenerStepsTest, ReceiveOnceHandsWhatCameToTheWorker) {
  auto listener = connected_listener();
  send("first");
  send("second");
  std::vector<std::string> received;
  while (received.size() < 2) {
    // One receive_once may bring one or both notifications, so the inner loop drains the channel
    // until a 50ms read comes back empty and the outer loop reads again until two have arrived.
    ASSERT_EQ(block_on(*runtime_, listener->receive_once()), Step::Continue);
    while (auto payload = receive(*payloads_, 50ms)) received.push_back(*payload);
  }
  EXPECT_EQ(received, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(listener->failures(), 0u);
}

TEST_F(NotifyListenerStepsTest, ReceiveOnceEndsQuietlyOnShutdownOrOnceTheWorkerIsGone) {
  struct Case {
    const char* name;
    void (*end)(NotifyListenerStepsTest&);
    const char* logged;
  };
  const Case cases[] = {
      {"shutdown", [](NotifyListenerStepsTest& t) { t.ctx_->shutdown_token.cancel(); }, "cancelled by shutdown signal"},
      {"worker gone",
       [](NotifyListenerStepsTest& t) {
         // Closing alone is only seen when a payload has to be handed over, so "late" gives the
         // listener one to fail on.
         t.payloads_->close();
         t.send("late");
       },
       "NOTIFY channel closed - stopping LISTEN loop"},
  };
  for (const auto& c : cases) {
    logging::LogCapture log(*logging::Filter::parse("tavrin::notify=info"));
    auto listener = connected_listener();
    c.end(*this);
    // Both endings finish the loop, drop the connection and count no failure.
    EXPECT_EQ(block_on(*runtime_, listener->receive_once()), Step::Finished) << c.name;
    EXPECT_FALSE(listener->connected()) << c.name;
    EXPECT_EQ(listener->failures(), 0u) << c.name;
    EXPECT_EQ(count_logged(log, c.logged), 1u) << c.name;
    EXPECT_EQ(count_logged(log, "Stopped LISTEN on channel: " + channel()), 1u) << c.name;
    // The server-side LISTEN session must disappear too, not just the client's state.
    EXPECT_TRUE(eventually([&] { return listener_pids(channel()).empty(); }, 10s)) << c.name;
  }
}

TEST_F(NotifyListenerStepsTest, ALostConnectionCountsAsAFailureUntilTheNextConnectListensAgain) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::notify=info"));
  auto listener = connected_listener();
  terminate_backend(pid_);
  // The server's last words may still be read before the loss shows.
  Step step = Step::Continue;
  // Up to five reads, stopping at the first step that is not Continue.
  for (int read = 0; read < 5 && step == Step::Continue; ++read) step = block_on(*runtime_, listener->receive_once());
  EXPECT_EQ(step, Step::Failed);
  EXPECT_FALSE(listener->connected());
  // The lost connection counts as one failure and logs both a receive error and a LISTEN error.
  EXPECT_EQ(listener->failures(), 1u);
  EXPECT_EQ(count_logged(log, "Error receiving NOTIFY on " + channel() + ": "), 1u);
  EXPECT_EQ(count_logged(log, "LISTEN error for " + channel() + ": "), 1u);

  // A successful connect resets the failure count to 0.
  EXPECT_EQ(listener->connect_once(), Step::Continue);
  EXPECT_EQ(listener->failures(), 0u);
  // Waits for a LISTEN session other than the one that was killed.
  await_listener(channel(), pid_);
  send("after");
  ASSERT_EQ(block_on(*runtime_, listener->receive_once()), Step::Continue);
  EXPECT_EQ(receive(*payloads_), "after");
}

}  // namespace
}  // namespace tavrin::notify
