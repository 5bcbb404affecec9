/*
 * Tests connect_with_retries, which opens a probe pool, pings it, and then opens the pool it
 * returns. All failures, in any of these phases, draw on one budget of three attempts, with waits
 * of 1 s and then 2 s between attempts. ScriptedSteps replaces the open, ping and wait steps with
 * a script that checks the order of calls and throws DbError for entries ending in '!', recording
 * each wait and a weak reference to each pool it opens. The table cases compare calls made, logged
 * events, waits, the final error text and which pools are still held. Further tests use the live
 * steps against a closed local port and against each test backend.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "context/connect_options.hpp"
#include "settings_test_support.hpp"
#include "support/test_databases.hpp"

namespace tavrin::context {
namespace {

using namespace std::chrono_literals;
using test::EventCapture;

// Plays a script of calls, each expected in turn: "open" or "ping", failing
// when the entry ends in "!". Pools it opened are kept as weak references so
// a test can see which are still held.
class ScriptedSteps {
 public:
  explicit ScriptedSteps(std::vector<std::string> script) : script_(std::move(script)) {}

  // The lambdas capture this, so the ScriptedSteps object must outlive every use of the returned
  // steps; open_pool ignores the options it is given.
  ConnectSteps steps() {
    return {
        .open_pool = [this](const ConnectOptions&) { return open(); },
        .ping = [this](db::Pool&) { next("ping"); },
        .wait = [this](std::chrono::seconds wait) { waits.push_back(wait); },
    };
  }

  // Each wait requested, in order, recorded in place of sleeping so the test runs without delay.
  std::vector<std::chrono::seconds> waits;
  // Held as weak references, so the list keeps no probe alive, and expired() then shows which
  // pools connect_with_retries released.
  std::vector<std::weak_ptr<db::Pool>> opened;
  // position_ counts the script entries consumed, so calls() equals the script size exactly when
  // every entry was used.
  std::size_t calls() const { return position_; }

 private:
  std::shared_ptr<db::Pool> open() {
    // next throws first on a failing entry, so a failed open creates and records no pool.
    // Successful opens build a real in-memory SQLite pool, so no server is needed.
    next("open");
    auto pool = db::Pool::create(db::ConnectConfig{.sqlite_memory = true}, {});
    opened.push_back(pool);
    return pool;
  }

  // ASSERT_ failing in a void function only returns from it, so an unexpected or mismatched call
  // stops this step without throwing. The match is by prefix, so 'open!' matches 'open'. The error
  // names the position after the increment, so the first entry gives 'failure 1'.
  void next(const std::string& call) {
    ASSERT_LT(position_, script_.size()) << "unexpected " << call;
    const std::string& entry = script_[position_++];
    ASSERT_EQ(entry.substr(0, call.size()), call) << "call " << position_;
    if (entry.ends_with("!")) throw db::DbError(db::ErrorKind::ConnectFailed, "failure " + std::to_string(position_));
  }

  std::vector<std::string> script_;
  std::size_t position_ = 0;
};

struct ScriptCase {
  const char* name;
  std::vector<std::string> script;
  std::vector<std::string> events;
  std::vector<std::chrono::seconds> waits;
  const char* error;  // nullptr: the connect succeeds
};

// Trace of 'mixed phases': the first open fails (attempt 1/3, wait 1 s); open and ping then
// succeed, but the final open fails (pool creation, attempt 2/3, wait 2 s). The process starts
// again from a new probe and ping, and the final open fails once more, spending the third attempt
// and raising 'failure 7'.
TEST(ConnectWithRetriesTest, FailuresShareOneBudget) {
  const ScriptCase cases[] = {
      {"first try", {"open", "ping", "open"}, {}, {}, nullptr},
      {"database down for the first attempt",
       {"open!", "open", "ping", "open"},
       {"WARN tavrin::types: Database connection attempt 1/3 failed: failure 1"},
       {1s},
       nullptr},
      {"every probe fails",
       {"open!", "open!", "open!"},
       {"WARN tavrin::types: Database connection attempt 1/3 failed: failure 1",
        "WARN tavrin::types: Database connection attempt 2/3 failed: failure 2",
        "ERROR tavrin::types: Failed to connect to database after 3 retries: failure 3"},
       {1s, 2s},
       "failure 3"},
      {"every ping fails, each after a new probe",
       {"open", "ping!", "open", "ping!", "open", "ping!"},
       {"WARN tavrin::types: Database ping attempt 1/3 failed: failure 2",
        "WARN tavrin::types: Database ping attempt 2/3 failed: failure 4",
        "ERROR tavrin::types: Database ping failed after 3 retries: failure 6"},
       {1s, 2s},
       "failure 6"},
      {"mixed phases",
       {"open!", "open", "ping", "open!", "open", "ping", "open!"},
       {"WARN tavrin::types: Database connection attempt 1/3 failed: failure 1",
        "WARN tavrin::types: Connection pool creation attempt 2/3 failed: failure 4",
        "ERROR tavrin::types: Failed to create connection pool after 3 retries: failure 7"},
       {1s, 2s},
       "failure 7"},
  };
  for (const auto& c : cases) {
    ScriptedSteps scripted(c.script);
    EventCapture events;
    std::shared_ptr<db::Pool> pool;
    std::string error;
    try {
      // Default ConnectOptions are enough because the scripted open_pool never reads them.
      pool = connect_with_retries(ConnectOptions{}, scripted.steps());
    } catch (const db::DbError& e) {
      error = e.what();
    }
    EXPECT_EQ(scripted.calls(), c.script.size()) << c.name;
    EXPECT_EQ(events.events(), c.events) << c.name;
    EXPECT_EQ(scripted.waits, c.waits) << c.name;
    EXPECT_EQ(error, c.error ? c.error : "") << c.name;
    // Only the pool handed back is still held: every probe was released.
    for (std::size_t i = 0; i < scripted.opened.size(); ++i) {
      // On success only the last pool opened, the one returned, may still be alive; on failure no
      // pool may be.
      const bool kept = pool && i + 1 == scripted.opened.size();
      EXPECT_EQ(!scripted.opened[i].expired(), kept) << c.name << ", pool " << i;
    }
  }
}

// A local port nothing listens on.
int closed_port() {
  // Binding to port 0 on loopback lets the system choose a free port, which getsockname reads back
  // before the socket is closed, so nothing listens on it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// With the live steps and a 1 s connect timeout, every probe is refused, so all three attempts
// fail in the connection phase. The replaced wait step records 1 s and 2 s instead of sleeping.
TEST(ConnectWithRetriesTest, UnreachableServerSpendsTheBudgetOnProbes) {
  const std::string url = "postgres://tavrin@127.0.0.1:" + std::to_string(closed_port()) + "/tavrin";
  const ConnectOptions options = resolve_connect_options(database_url::DatabaseUrl::parse(url),
                                                         {{"db_connect_timeout", test::py_int(1)}}, test::env_of({}));
  ConnectSteps steps = ConnectSteps::live();
  std::vector<std::chrono::seconds> waits;
  steps.wait = [&waits](std::chrono::seconds wait) { waits.push_back(wait); };

  EventCapture events;
  EXPECT_THROW(connect_with_retries(options, steps), db::DbError);
  const auto lines = events.events();
  // Only the prefixes are compared, since the text after them is the driver's own refusal message.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("WARN tavrin::types: Database connection attempt 1/3 failed: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("WARN tavrin::types: Database connection attempt 2/3 failed: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("ERROR tavrin::types: Failed to connect to database after 3 retries: "))
      << lines[2];
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 2s}));
}

class LiveConnectTest : public ::testing::TestWithParam<db::Backend> {};

// On a working backend the first attempt succeeds, so nothing is logged. The pool holds at least
// the one connection min_connections asks for, and a query through it works.
TEST_P(LiveConnectTest, KeepsAWorkingPool) {
  const ConnectOptions options{test_support::test_config(GetParam()), {.min_connections = 1, .max_connections = 2}};
  EventCapture events;
  const auto pool = connect_with_retries(options);
  EXPECT_TRUE(events.events().empty());
  EXPECT_GE(pool->size(), 1u);
  EXPECT_EQ(pool->acquire()->query_one("SELECT 1 AS one")->get_i64("one"), 1);
}

INSTANTIATE_TEST_SUITE_P(AllBackends, LiveConnectTest, ::testing::ValuesIn(test_support::all_backends()),
                         [](const auto& info) { return test_support::backend_param_name(info.param); });

}  // namespace
}  // namespace tavrin::context
