// The pool under concurrency, exhaustion and lost connections.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "db/quote.hpp"
#include "runtime/runtime_test_support.hpp"
#include "support/test_databases.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using db::Backend;

class PoolTest : public ::testing::TestWithParam<Backend> {};

// Eight threads each borrow 25 times, so 200 acquisitions compete for 3 connections; the 10 s
// acquire timeout is long enough that waiting threads get a connection rather than failing.
TEST_P(PoolTest, ConcurrentBorrowersNeverExceedTheMaximum) {
  auto pool = test_support::test_pool(GetParam(), {.max_connections = 3, .acquire_timeout = 10s});
  std::atomic<int> borrowed{0}, peak{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto conn = pool->acquire();
        const int now = ++borrowed;
        // Records the highest count of simultaneous borrowers: on failure compare_exchange_weak
        // reloads `seen`, and the loop ends once peak is at least `now`. For example, with peak 2
        // and now 3 the exchange sets peak to 3.
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        EXPECT_EQ(conn->query_one("SELECT 1 AS one")->get_i64("one"), 1);
        --borrowed;
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 25 rounds gives 200.
  EXPECT_EQ(done.load(), 200);
  EXPECT_LE(peak.load(), 3);
  // Beyond the borrowing peak, the pool must never have opened more than 3 connections in total.
  EXPECT_LE(pool->size(), 3u);
}

TEST_P(PoolTest, AcquireTimesOutWhenExhausted) {
  auto pool = test_support::test_pool(GetParam(), {.max_connections = 1, .acquire_timeout = 200ms});
  auto held = pool->acquire();
  const auto start = std::chrono::steady_clock::now();
  try {
    pool->acquire();
    FAIL() << "second connection handed out";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::PoolTimeout);
  }
  // The check allows 10 ms below the 200 ms timeout, so that an acquire that really waited is not
  // failed over timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  // Replacing the held connection with an empty PooledConnection gives it back to the pool, so the
  // next acquire gets the freed slot instead of timing out.
  held = db::PooledConnection();
  EXPECT_NO_THROW(pool->acquire());
}

TEST_P(PoolTest, ClosedPoolRefusesAndClosesItsConnections) {
  auto pool = test_support::test_pool(GetParam(), {.min_connections = 2, .max_connections = 2});
  // warm_up opens min_connections up front, which is why size is 2 before anything is borrowed.
  pool->warm_up();
  EXPECT_EQ(pool->size(), 2u);
  pool->close(1s);
  // Closing discards every pooled connection, not only the idle ones, as the size of 0 shows.
  EXPECT_EQ(pool->size(), 0u);
  try {
    pool->acquire();
    FAIL() << "closed pool handed out a connection";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::PoolClosed);
  }
}

// Only servers have sessions that can be lost.
class ServerPoolTest : public ::testing::TestWithParam<Backend> {};

// Whether the TCP connection from local port `client` to port `server` was
// closed by the server and not yet by this side (CLOSE_WAIT): what the pool
// finds on an idle connection whose session has ended.
bool closed_by_server(std::int64_t client, std::int64_t server) {
  const auto port = [](const std::string& address) {
    // Entries in /proc/net/tcp have the form "hexaddress:hexport". rfind also suits the longer
    // tcp6 addresses, and the port is read in base 16, so "0100007F:1F90" yields 8080.
    return std::stoll(address.substr(address.rfind(':') + 1), nullptr, 16);
  };
  // Both tables are searched because the session may run over IPv4 or IPv6.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // In the kernel's numbering, state "08" is CLOSE_WAIT.
      if (port(local) == client && port(remote) == server && state == "08") return true;
    }
  }
  return false;
}

TEST_P(ServerPoolTest, LostConnectionIsReplaced) {
  auto pool = test_support::test_pool(GetParam(), {.max_connections = 2});
  // The session's id and the ports of its two ends, as the server sees them.
  const std::string session_sql =
      GetParam() == Backend::Postgres
          ? "SELECT pg_backend_pid() AS id, inet_client_port() AS client, inet_server_port() AS server"
          : "SELECT ID AS id, CAST(SUBSTRING_INDEX(HOST, ':', -1) AS SIGNED) AS client, @@port AS server "
            "FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()";
  // The connection goes straight back to the pool, so the pool keeps one idle connection whose ids
  // and ports `session` still holds.
  const auto session = pool->acquire()->query_one(session_sql);
  const std::int64_t victim = session->get_i64("id");
  {
    // The kill comes from a connection outside the pool, so the pool's size still counts only the
    // victim.
    auto killer = db::connect(test_support::test_config(GetParam()));
    if (GetParam() == Backend::Postgres) {
      killer->query("SELECT pg_terminate_backend($1::int)", {victim});
    } else {
      killer->execute("KILL " + std::to_string(victim));
    }
  }
  // The socket, not the server's session list: a PostgreSQL backend leaves the list before it closes the socket.
  ASSERT_TRUE(runtime::testing::eventually(
      [&] { return closed_by_server(session->get_i64("client"), session->get_i64("server")); }, 10s))
      << "the server closed the session";
  // This acquire must notice that the idle connection is dead and open a new one; a different id
  // proves the old session was not handed out.
  auto conn = pool->acquire();
  EXPECT_NE(conn->query_one(session_sql)->get_i64("id"), victim);
  // A size of 1 shows that the dead connection was dropped, not kept beside its replacement.
  EXPECT_EQ(pool->size(), 1u);
}

TEST(SqlitePool, InMemoryDatabaseIsSharedByThePool) {
  db::ConnectConfig config;
  config.backend = Backend::Sqlite;
  config.sqlite_memory = true;
  // With sqlite_memory set, the pool's connections share a single in-memory database.
  auto pool = db::Pool::create(config, {.max_connections = 2});
  auto a = pool->acquire();
  auto b = pool->acquire();
  a->execute("CREATE TABLE shared_t (x integer)");
  a->execute("INSERT INTO shared_t VALUES (?)", {std::int64_t{42}});
  EXPECT_EQ(b->query_one("SELECT x FROM shared_t")->get_i64("x"), 42);

  // A second pool is a second database.
  auto other = db::Pool::create(config, {.max_connections = 1});
  // The table does not exist in the second pool's own database, so the query throws.
  EXPECT_THROW(other->acquire()->query("SELECT x FROM shared_t"), db::DbError);
}

TEST_P(PoolTest, ACompanionReachesTheSameDatabaseWithConnectionsOfItsOwn) {
  db::ConnectConfig config = test_support::test_config(GetParam());
  if (GetParam() == Backend::Sqlite) config.sqlite_memory = true;  // the case create() would split
  auto pool = db::Pool::create(config, {.max_connections = 1, .acquire_timeout = 200ms});
  auto companion = pool->companion({.max_connections = 1, .acquire_timeout = 200ms}, 2s);
  const std::string table = db::quote_ident(GetParam(), test_support::unique_prefix() + "companion");
  {
    auto conn = pool->acquire();
    conn->execute(fmt::format("CREATE TABLE {} (x integer)", table));
    conn->execute(fmt::format("INSERT INTO {} VALUES (42)", table));
  }
  // While this connection is held the pool has none left, so the companion's acquire proves that
  // the companion opens connections of its own.
  auto held = pool->acquire();  // the pool's only connection
  EXPECT_EQ(companion->acquire()->query_one(fmt::format("SELECT x FROM {}", table))->get_i64("x"), 42);
  auto borrowed = companion->acquire();
  // `borrowed` already holds the companion's single connection, so this acquire fails after its
  // own 200 ms timeout.
  EXPECT_THROW(companion->acquire(), db::DbError);  // its own maximum, not the pool's
  held->execute(fmt::format("DROP TABLE {}", table));
}

// Lost sessions are tested only on server backends, and the name generator turns each backend into
// a readable test name.
INSTANTIATE_TEST_SUITE_P(Servers, ServerPoolTest, ::testing::Values(Backend::Postgres, Backend::MySql),
                         [](const auto& info) { return test_support::backend_param_name(info.param); });
INSTANTIATE_TEST_SUITE_P(AllBackends, PoolTest, ::testing::ValuesIn(test_support::all_backends()),
                         [](const auto& info) { return test_support::backend_param_name(info.param); });

}  // namespace
}  // namespace tavrin
