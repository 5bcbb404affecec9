// get_db on every backend: the shared pool as is, or a pool of its own per
// call with three attempts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "context/app_context.hpp"
#include "context/get_db.hpp"
#include "error/error.hpp"
#include "logging/capture.hpp"
#include "support/test_databases.hpp"

namespace tavrin::context {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Refuses every connection quickly: a closed port, or a file in a missing directory.
db::ConnectConfig unreachable_config(db::Backend backend) {
  db::ConnectConfig config = test_support::test_config(backend);
  // Port 1 for the server backends and a path under a missing directory for SQLite, both set so
  // one config fails on every backend. The 2 s connect timeout bounds each attempt.
  config.port = 1;
  config.connect_timeout = 2s;
  config.sqlite_path = "/nonexistent-tavrin-dir/jobs.db";
  return config;
}

// Builds a context over an in-memory SQLite URL with a 5 s acquire timeout. The shared pool, which
// may be null, and the connect config are what the tests vary.
std::unique_ptr<AppContext> make_context(std::shared_ptr<db::Pool> shared, db::ConnectConfig config) {
  return AppContext::create(database_url::DatabaseUrl::parse("sqlite::memory:"), std::move(shared),
                            ConnectOptions{std::move(config), db::PoolOptions{.acquire_timeout = 5s}}, {});
}

std::int64_t select_one(db::Connection& conn) { return conn.query_one("SELECT 1 AS one")->get_i64("one"); }

class GetDb : public testing::TestWithParam<db::Backend> {};

// Pool::create succeeds here although no connection can open, and get_db returns that same pointer
// on each call without trying to connect, logging nothing even at trace level.
TEST_P(GetDb, SharedPoolIsHandedOutAsIsEvenWhenTheServerIsUnreachable) {
  auto shared = db::Pool::create(unreachable_config(GetParam()), {});
  auto ctx = make_context(shared, unreachable_config(GetParam()));
  logging::LogCapture log(*logging::Filter::parse("trace"));
  EXPECT_EQ(ctx->get_db(), shared);
  EXPECT_EQ(ctx->get_db(), shared);
  EXPECT_TRUE(log.lines().empty());
}

TEST_P(GetDb, SharedPoolLendsWorkingConnections) {
  auto shared = test_support::test_pool(GetParam());
  auto ctx = make_context(shared, unreachable_config(GetParam()));
  EXPECT_EQ(select_one(*ctx->acquire()), 1);
}

// Without a shared pool, each get_db opens a separate working pool and acquire works the same way,
// with no warnings logged.
TEST_P(GetDb, WithoutSharedPoolEveryCallConnectsAnew) {
  auto ctx = make_context(nullptr, test_support::test_config(GetParam()));
  logging::LogCapture log(*logging::Filter::parse("warn"));
  auto first = ctx->get_db();
  auto second = ctx->get_db();
  EXPECT_NE(first, second);
  EXPECT_EQ(select_one(*first->acquire()), 1);
  EXPECT_EQ(select_one(*second->acquire()), 1);
  EXPECT_EQ(select_one(*ctx->acquire()), 1);
  EXPECT_EQ(ctx->shared_connection, nullptr);  // nothing is kept
  EXPECT_TRUE(log.lines().empty());
}

// Three refused attempts with two pauses between them take at least 300 ms. The warnings come from
// target tavrin::context and count attempts out of 3, and the final line is logged at ERROR level.
TEST_P(GetDb, GivesUpAfterThreeRefusedAttempts) {
  auto ctx = make_context(nullptr, unreachable_config(GetParam()));
  logging::LogCapture log(*logging::Filter::parse("warn"));
  const auto start = std::chrono::steady_clock::now();
  std::string last_error;
  try {
    ctx->get_db();
    FAIL() << "connected to an unreachable database";
  } catch (const db::DbError& error) {
    last_error = error.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("WARN"));
  EXPECT_THAT(lines[0], HasSubstr("tavrin::context"));
  EXPECT_THAT(lines[0], HasSubstr("Failed to get database connection, retrying (1/3): "));
  EXPECT_THAT(lines[1], HasSubstr("Failed to get database connection, retrying (2/3): "));
  EXPECT_THAT(lines[2], HasSubstr("ERROR"));
  // The console line escapes the line breaks and tabs of the server's message.
  std::string escaped;
  // Rebuilds the expected console form of the message: newlines and tabs become backslash
  // sequences, and every other character stays as it is.
  for (const char c : last_error) escaped += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  EXPECT_THAT(lines[2], HasSubstr("Failed to get database connection after 3 retries: " + escaped));
}

// acquire reports the final DbError as a TavrinError of kind Database, keeps the DbError reachable
// through database_error(), and prefixes its text with 'Database error: '.
TEST_P(GetDb, AcquireReportsTheLastErrorAsADatabaseError) {
  auto ctx = make_context(nullptr, unreachable_config(GetParam()));
  logging::LogCapture log(*logging::Filter::parse("off"));
  try {
    ctx->acquire();
    FAIL() << "connected to an unreachable database";
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::Database);
    ASSERT_NE(error.database_error(), nullptr);
    EXPECT_EQ(error.message(), std::string("Database error: ") + error.database_error()->what());
  }
}

INSTANTIATE_TEST_SUITE_P(AllBackends, GetDb, testing::ValuesIn(test_support::all_backends()),
                         [](const auto& info) { return test_support::backend_param_name(info.param); });

// Two failures, two pauses, then success: the pauses add up to at least 300 ms and the whole call
// stays under 1 s. Only the two retry warnings are logged, each carrying that attempt's message.
TEST(OpenOwnPoolWithRetries, SucceedsOnTheThirdAttemptAfterTwoPauses) {
  auto pool = test_support::test_pool(db::Backend::Sqlite);
  int attempts = 0;
  logging::LogCapture log(*logging::Filter::parse("warn"));
  const auto start = std::chrono::steady_clock::now();
  auto result = open_own_pool_with_retries([&] {
    if (++attempts < 3) throw db::DbError(db::ErrorKind::ConnectFailed, "refused #" + std::to_string(attempts));
    return pool;
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, pool);
  EXPECT_EQ(attempts, 3);
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 1s);
  EXPECT_THAT(log.lines(), testing::ElementsAre(HasSubstr("retrying (1/3): refused #1"),
                                                HasSubstr("retrying (2/3): refused #2")));
}

// Any DbError kind, here PoolTimeout and then Other, is retried until all three attempts are
// spent, and then a DbError escapes. A std::logic_error escapes on the first attempt without a
// retry.
TEST(OpenOwnPoolWithRetries, RetriesEveryKindOfDatabaseErrorButNothingElse) {
  logging::LogCapture log(*logging::Filter::parse("off"));
  int attempts = 0;
  EXPECT_THROW(open_own_pool_with_retries([&]() -> std::shared_ptr<db::Pool> {
                 ++attempts;
                 throw db::DbError(attempts == 1 ? db::ErrorKind::PoolTimeout : db::ErrorKind::Other, "down");
               }),
               db::DbError);
  EXPECT_EQ(attempts, 3);

  attempts = 0;
  EXPECT_THROW(open_own_pool_with_retries([&]() -> std::shared_ptr<db::Pool> {
                 ++attempts;
                 throw std::logic_error("bug");
               }),
               std::logic_error);
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace tavrin::context
