// Sending NOTIFY against the real PostgreSQL server (PostgreSQL only).
#include <gtest/gtest.h>

#include <string>

#include "error/error.hpp"
#include "logging/capture.hpp"
#include "notify/postgres_notify_support.hpp"
#include "notify/sender.hpp"
#include "support/test_databases.hpp"

namespace tavrin::notify {
namespace {

using testing::PostgresNotifyTest;

// A pooled connection whose server session has been ended under it.
db::PooledConnection killed_connection(db::Pool& pool) {
  // This connection's backend pid is read first because that is the session to be ended. The
  // handle itself goes back to the caller, so the next statement sent on it fails at the server.
  auto conn = pool.acquire();
  const std::int64_t pid = conn->query_one("SELECT pg_backend_pid() AS pid")->get_i64("pid");
  // A second pooled connection does the terminating, since ending the session needs a live session
  // of its own.
  auto killer = pool.acquire();
  killer->query("SELECT pg_terminate_backend($1::int)", {pid});
  return conn;
}

// Each case adds "_jobs" to the app name and keeps at most 63 bytes. 58 bytes plus the suffix is
// exactly 63. 59 bytes loses the final "s". 62 'a' plus the two-byte é is already 64 bytes, so the
// cut drops the whole character and the suffix with it.
TEST(ChannelNameTest, IsCutToTheIdentifierLimitAsTheServerCutsIt) {
  const std::string a58(58, 'a');
  const struct {
    std::string app_name;
    std::string expected;
  } cases[] = {
      {"App", "App_jobs"},                                         // case kept
      {a58, a58 + "_jobs"},                                        // 63 bytes: whole
      {a58 + "b", a58 + "b_job"},                                  // 64 bytes: cut to 63
      {std::string(57, 'a') + "\u00e9", std::string(57, 'a') + "\u00e9_job"},
      {std::string(62, 'a') + "\u00e9", std::string(62, 'a')},      // é would end past byte 63
      {std::string(61, 'a') + "\u20ac", std::string(61, 'a')},      // so would €
  };
  for (const auto& c : cases) EXPECT_EQ(channel_name(c.app_name), c.expected) << c.app_name;
}

TEST_F(PostgresNotifyTest, AFailedNotifyIsLoggedAndRaisedAndStillThrottles) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::notify=warn"));
  auto ctx = make_context();
  const std::string queue = test_support::unique_prefix();  // the throttle is process-wide
  auto conn = killed_connection(*pool_);
  try {
    notify_queue(*ctx, *conn, queue);
    ADD_FAILURE() << "a NOTIFY on a dead connection succeeded";
  } catch (const TavrinError& e) {
    EXPECT_EQ(e.kind(), TavrinError::Kind::Database);
    EXPECT_TRUE(std::string(e.what()).starts_with("Database error: ")) << e.what();
  }
  // Exactly one warning line must be captured, and it must name the channel derived from the
  // context's app name.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Failed to send NOTIFY on channel " + channel_name(ctx->app_name) + ": "),
            std::string::npos)
      << log.lines()[0];
  // The key was recorded despite the failure. A NOTIFY right after on a healthy connection is
  // therefore throttled and returns false.
  auto healthy = pool_->acquire();
  EXPECT_FALSE(notify_queue(*ctx, *healthy, queue));
}

}  // namespace
}  // namespace tavrin::notify
