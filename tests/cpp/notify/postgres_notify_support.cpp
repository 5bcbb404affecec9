/*
 * Implements the PostgreSQL fixture for NOTIFY and LISTEN tests. SetUp gives each test a
 * four-thread runtime and a PostgreSQL pool, and make_context builds contexts on that server,
 * giving each a unique application name and recording it so TearDown can cancel its shutdown token
 * before stopping the runtime. A LISTEN session is found through pg_stat_activity by matching its
 * statement text and is polled for until it appears. receive races a read from the payload channel
 * against a timer and blocks the test thread on the runtime until one of them ends.
 */
#include "notify/postgres_notify_support.hpp"

#include <cstdlib>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "database_url/database_url.hpp"
#include "db/quote.hpp"
#include "runtime/block_on.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::notify::testing {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The listener connects from the context's URL, so it must name the test server.
std::string postgres_url() {
  // A non-empty environment variable wins; otherwise the URL is built from the test config, with
  // the port defaulting to 5432.
  if (const char* url = std::getenv("TAVRIN_TEST_POSTGRES_URL"); url && *url) return url;
  const db::ConnectConfig config = test_support::test_config(db::Backend::Postgres);
  return fmt::format("postgres://{}@{}:{}/{}", config.user, config.host, config.port.value_or(5432), config.database);
}

asio::awaitable<std::optional<std::string>> receive_within(PayloadChannel& channel, std::chrono::milliseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The || operator waits for whichever operation finishes first and cancels the other; the
  // variant's index 0 is the channel's result.
  auto result = co_await (channel.receive() || timer.async_wait(asio::use_awaitable));
  // Index 1 means the timer fired first, so nothing arrived in time.
  if (result.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(result));
}

}  // namespace

void PostgresNotifyTest::SetUp() {
  runtime_ = std::make_shared<runtime::Runtime>(4);
  pool_ = test_support::test_pool(db::Backend::Postgres);
}

void PostgresNotifyTest::TearDown() {
  // Cancelling every context first lets the listener loops end before the runtime is stopped, with
  // a 5-second limit.
  for (const auto& ctx : contexts_) ctx->shutdown_token.cancel();
  runtime_->stop(std::chrono::seconds(5));
}

std::shared_ptr<context::AppContext> PostgresNotifyTest::make_context(const std::string& app_suffix) {
  auto ctx = test_support::test_context(pool_, query_builder::TableConfig());
  ctx->database_url = database_url::DatabaseUrl::parse(postgres_url());
  ctx->runtime_handle = runtime_;
  // The unique prefix keeps each test's channel apart from those of other tests on the same
  // server.
  ctx->app_name = test_support::unique_prefix() + "_" + app_suffix;
  contexts_.push_back(ctx);
  return ctx;
}

std::vector<std::int64_t> PostgresNotifyTest::listener_pids(const std::string& channel) {
  auto conn = pool_->acquire();
  std::vector<std::int64_t> pids;
  // pg_stat_activity.query shows a session's last statement, so an idle listener shows "LISTEN"
  // and the quoted channel; the text must match exactly, quotes included.
  for (const auto& row : conn->query("SELECT pid FROM pg_stat_activity WHERE query = $1",
                                     {"LISTEN " + db::quote_ident(db::Backend::Postgres, channel)}))
    pids.push_back(row.get_i64("pid"));
  return pids;
}

std::int64_t PostgresNotifyTest::await_listener(const std::string& channel, std::int64_t not_pid,
                                                std::chrono::milliseconds timeout) {
  // The do-while checks at least once, even with a zero timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (std::int64_t pid : listener_pids(channel))
      if (pid != not_pid) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  // On timeout it records a failure and returns 0, which callers can test against.
  ADD_FAILURE() << "no LISTEN connection on " << channel;
  return 0;
}

void PostgresNotifyTest::terminate_backend(std::int64_t pid) {
  auto conn = pool_->acquire();
  // The ::int cast gives the bound pid the integer type the function takes.
  conn->query("SELECT pg_terminate_backend($1::int)", {pid});
}

std::optional<std::string> PostgresNotifyTest::receive(const PayloadReceiver& receiver,
                                                       std::chrono::milliseconds timeout) {
  return receive(receiver.channel(), timeout);
}

std::optional<std::string> PostgresNotifyTest::receive(PayloadChannel& channel, std::chrono::milliseconds timeout) {
  // block_on runs the race on the fixture's runtime and blocks the test thread until it ends.
  return runtime::block_on(*runtime_, receive_within(channel, timeout));
}

}  // namespace tavrin::notify::testing
