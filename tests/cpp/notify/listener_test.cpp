// The LISTEN side against the real PostgreSQL server (PostgreSQL only).
#include <gtest/gtest.h>

#include <string>

#include "error/error.hpp"
#include "logging/capture.hpp"
#include "notify/listener.hpp"
#include "notify/postgres_notify_support.hpp"
#include "notify/sender.hpp"
#include "runtime/runtime_test_support.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::notify {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;
using testing::PostgresNotifyTest;

// True when any captured line contains the text.
bool logged(const logging::LogCapture& log, const std::string& text) {
  for (const auto& line : log.lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The index of the first captured line containing each text, in order; fails when one is missing.
void expect_in_order(const logging::LogCapture& log, std::initializer_list<std::string> texts) {
  const auto lines = log.lines();
  // `next` only moves forward, so each text must be found on a later line than the text before it.
  std::size_t next = 0;
  for (const auto& text : texts) {
    while (next < lines.size() && lines[next].find(text) == std::string::npos) ++next;
    // Being an ASSERT inside a void helper, this ends only the helper, not the calling test.
    ASSERT_LT(next, lines.size()) << "missing, or out of order: " << text;
    ++next;
  }
}

struct DeliveryCase {
  const char* app_suffix;
  const char* payload;
};

// App names with a hyphen and a double quote, and payloads with an apostrophe, JSON and non-ASCII
// bytes, must all reach the worker byte for byte.
TEST_F(PostgresNotifyTest, PayloadsReachTheWorkerUnchangedOnTheApplicationsChannel) {
  const DeliveryCase cases[] = {
      {"MyApp", "mail"},
      {"my-app", "o'brien"},
      {"tavrin", R"({"queue":"mail","event":"enqueued"})"},
      {"Quote\"d", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto ctx = make_context(c.app_suffix);
    const NotifyManager manager(ctx);
    EXPECT_EQ(manager.channel(), ctx->app_name + "_jobs");
    const auto [receiver, task] = manager.start_listener();
    // PostgreSQL delivers no NOTIFY sent before the LISTEN, so the test waits for the session
    // first.
    await_listener(manager.channel());
    send_notify(ctx->app_name, *pool_->acquire(), c.payload);
    EXPECT_EQ(receive(receiver), c.payload) << c.app_suffix;
  }
}

TEST_F(PostgresNotifyTest, ASecondNotifyForTheSameQueueWithinTheIntervalIsNotSent) {
  auto ctx = make_context();
  const auto [receiver, task] = NotifyManager(ctx).start_listener();
  await_listener(channel_name(ctx->app_name));
  // The throttle is process-wide: queue names of this test's own.
  const std::string queue = test_support::unique_prefix(), other_queue = test_support::unique_prefix();
  auto conn = pool_->acquire();
  EXPECT_TRUE(notify_queue(*ctx, *conn, queue));
  // The repeat within the interval returns false and is not sent, while another queue still goes
  // out.
  EXPECT_FALSE(notify_queue(*ctx, *conn, queue));
  EXPECT_TRUE(notify_queue(*ctx, *conn, other_queue));
  EXPECT_EQ(receive(receiver), queue);
  EXPECT_EQ(receive(receiver), other_queue);
  // A third read times out after 300ms, showing the repeat never reached the channel.
  EXPECT_EQ(receive(receiver, 300ms), std::nullopt);
}

TEST_F(PostgresNotifyTest, ReconnectsAfterItsConnectionIsKilled) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::notify=info"));
  auto ctx = make_context();
  const NotifyManager manager(ctx);
  const auto [receiver, task] = manager.start_listener();
  const std::int64_t first = await_listener(manager.channel());
  terminate_backend(first);
  // After the kill, only a LISTEN session with a new pid counts as a reconnect.
  const std::int64_t second = await_listener(manager.channel(), first);
  EXPECT_NE(second, 0);
  send_notify(ctx->app_name, *pool_->acquire(), "after");
  EXPECT_EQ(receive(receiver), "after");
  // The log must show the start, the receive error, the first retry and a second start, in that
  // order.
  expect_in_order(log, {"Started LISTEN on channel: " + manager.channel() + " (dedicated connection)",
                        "Error receiving NOTIFY on " + manager.channel() + ": ",
                        "(attempt 1/5)",
                        "Started LISTEN on channel: " + manager.channel()});
}

TEST_F(PostgresNotifyTest, ShutdownEndsTheLoopAndClosesTheChannel) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::notify=info"));
  auto ctx = make_context();
  const NotifyManager manager(ctx);
  const auto [receiver, task] = manager.start_listener();
  await_listener(manager.channel());
  ctx->shutdown_token.cancel();
  // A closed channel reads as no payload.
  EXPECT_EQ(receive(receiver), std::nullopt);
  EXPECT_FALSE(receiver.channel().is_open());
  EXPECT_TRUE(task.join_for(5s));
  // The server-side LISTEN session is gone too, not only the task.
  EXPECT_TRUE(eventually([&] { return listener_pids(manager.channel()).empty(); }, 10s));
  expect_in_order(log, {"LISTEN loop for " + manager.channel() + " cancelled by shutdown signal",
                        "Stopped LISTEN on channel: " + manager.channel(),
                        "LISTEN loop for " + manager.channel() + " completed normally"});
}

TEST_F(PostgresNotifyTest, StopsAtTheNextNotificationOnceTheWorkerDroppedItsEnd) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::notify=info"));
  auto ctx = make_context();
  const NotifyManager manager(ctx);
  auto [started_receiver, task] = manager.start_listener();
  // Held in an optional so that reset() can destroy the worker's end partway through the test.
  std::optional<PayloadReceiver> receiver(std::move(started_receiver));
  await_listener(manager.channel());
  receiver.reset();
  // Nothing tells the listener the worker is gone until this notification has to be handed over.
  send_notify(ctx->app_name, *pool_->acquire(), "default");
  EXPECT_TRUE(eventually([&] { return listener_pids(manager.channel()).empty(); }, 10s));
  EXPECT_TRUE(task.join_for(10s));
  expect_in_order(log, {"NOTIFY channel closed - stopping LISTEN loop", "Stopped LISTEN on channel: " + manager.channel(),
                        "LISTEN loop for " + manager.channel() + " completed normally"});
}

TEST_F(PostgresNotifyTest, PayloadsBeyondTheCapacityAreDroppedUntilTheWorkerCatchesUp) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::notify=warn"));
  auto ctx = make_context();
  const NotifyManager manager(ctx);
  const auto [receiver, task] = manager.start_listener();
  await_listener(manager.channel());
  {
    auto conn = pool_->acquire();
    // Sends one more payload than the capacity, all on one connection, while the worker reads
    // nothing.
    for (std::size_t i = 0; i <= kPayloadCapacity; ++i) send_notify(ctx->app_name, *conn, std::to_string(i));
  }
  ASSERT_TRUE(eventually([&] { return logged(log, "NOTIFY channel full - dropping notification (worker overloaded)"); }, 10s));
  // The first kPayloadCapacity payloads arrive in order; the last one sent was dropped.
  for (std::size_t i = 0; i < kPayloadCapacity; ++i) ASSERT_EQ(receive(receiver), std::to_string(i));
  EXPECT_EQ(receive(receiver, 200ms), std::nullopt);
  // Once drained, the channel has room again and new payloads get through.
  send_notify(ctx->app_name, *pool_->acquire(), "again");
  EXPECT_EQ(receive(receiver), "again");
}

// Starting a listener throws Unsupported with the same message on each non-PostgreSQL backend.
TEST(NotifyListener, OnlyPostgresCanListen) {
  for (db::Backend backend : {db::Backend::Sqlite, db::Backend::MySql}) {
    auto ctx = test_support::test_context(test_support::test_pool(backend), query_builder::TableConfig());
    try {
      NotifyManager(ctx).start_listener();
      ADD_FAILURE() << "a listener started on " << db::backend_name(backend);
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.kind(), TavrinError::Kind::Unsupported);
      EXPECT_STREQ(e.what(), "Unsupported operation: LISTEN/NOTIFY is only supported on PostgreSQL");
    }
  }
}

}  // namespace
}  // namespace tavrin::notify
