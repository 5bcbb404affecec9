/*
 * Checks how resolve_connect_options turns a parsed database URL, Python-style keyword arguments
 * and an environment map into pool options and a connect config, and which warnings it logs along
 * the way. Each table case renders the resulting PoolOptions into one string with show, and
 * compares the captured events against the expected messages after types_warnings adds their
 * prefix. The cases cover backend defaults, keywords taking precedence over the environment,
 * fallbacks for unparsable or out-of-range values, corrections to the connection counts, and time
 * limits held at the clock's range. The last test calls extract_kwarg_or_env directly for full
 * unsigned 32- and 64-bit values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "context/connect_options.hpp"
#include "settings_test_support.hpp"

namespace tavrin::context {
namespace {

using namespace test;

// Puts every pool field on one line so a case compares a single string. duration_cast truncates to
// whole seconds, so a sub-second part would not show. The idle and lifetime limits are
// dereferenced, so every case must resolve them to a value, as each expected string here does.
std::string show(const db::PoolOptions& pool) {
  const auto secs = [](std::chrono::milliseconds ms) {
    return std::chrono::duration_cast<std::chrono::seconds>(ms).count();
  };
  return fmt::format("min={} max={} acquire={}s connect={}s idle={}s lifetime={}s", pool.min_connections,
                     pool.max_connections, secs(pool.acquire_timeout), secs(pool.connect_timeout),
                     secs(*pool.idle_timeout), secs(*pool.max_lifetime));
}

// Adds the level and target prefix that the event capture puts on each line, so the tables hold
// only the message text; an empty list stays empty.
std::vector<std::string> types_warnings(std::vector<std::string> messages) {
  for (auto& m : messages) m = "WARN tavrin::types: " + m;
  return messages;
}

// The two URLs mainly select the backend, and the defaults differ between them: min 1 max 1 for
// in-memory SQLite against min 0 max 300 for the server URL.
constexpr const char* kSqlite = "sqlite::memory:";
constexpr const char* kPostgres = "postgres://app@db.example/jobs";

// The test also pins the order of the checks. In 'SQLite minimum of two', the SQLite warning,
// naming min 2 and the default max 1, comes before the minimum is clamped to 1. A zero maximum is
// raised to 1 before the clamp, so 'SQLite zero maximum' with min 1 ends at 1/1 with no SQLite
// warning. Range warnings follow field order (acquire, idle, lifetime), not keyword order. They
// print the requested value in float form, for example 2305843010.0 for one second past the range.
TEST(ConnectOptionsTest, PoolOptionsWithTheirCorrections) {
  const struct {
    const char* name;
    const char* url;
    Kwargs kwargs;
    EnvMap env;
    std::string expected;
    std::vector<std::string> warned;
  } cases[] = {
      {"SQLite defaults", kSqlite, {}, {}, "min=1 max=1 acquire=5s connect=3s idle=600s lifetime=1800s", {}},
      {"server defaults", kPostgres, {}, {}, "min=0 max=300 acquire=5s connect=3s idle=600s lifetime=1800s", {}},
      {"SQLite with several connections", kSqlite, {{"db_max_connections", py_int(5)}}, {},
       "min=1 max=5 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"SQLite with min_connections=1 max_connections=5: multiple connections may cause 'database is locked' "
        "errors"}},
      {"zero maximum", kPostgres, {{"db_max_connections", py_int(0)}}, {},
       "min=0 max=1 acquire=5s connect=3s idle=600s lifetime=1800s", {"db_max_connections is 0, setting to 1"}},
      {"minimum above maximum", kPostgres, {{"db_min_connections", py_int(10)}, {"db_max_connections", py_int(4)}},
       {}, "min=4 max=4 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"db_min_connections (10) > db_max_connections (4), clamping to max"}},
      {"SQLite zero maximum", kSqlite, {{"db_max_connections", py_int(0)}, {"db_min_connections", py_int(1)}}, {},
       "min=1 max=1 acquire=5s connect=3s idle=600s lifetime=1800s", {"db_max_connections is 0, setting to 1"}},
      {"SQLite minimum of two: both warnings", kSqlite, {{"db_min_connections", py_int(2)}}, {},
       "min=1 max=1 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"SQLite with min_connections=2 max_connections=1: multiple connections may cause 'database is locked' "
        "errors",
        "db_min_connections (2) > db_max_connections (1), clamping to max"}},
      {"environment", kPostgres, {},
       {{"TAVRIN_DB_MIN_CONNECTIONS", "+2"},
        {"TAVRIN_DB_MAX_CONNECTIONS", "20"},
        {"TAVRIN_DB_ACQUIRE_TIMEOUT", "7"},
        {"TAVRIN_DB_CONNECT_TIMEOUT", "8"},
        {"TAVRIN_DB_IDLE_TIMEOUT", "9"},
        {"TAVRIN_DB_MAX_LIFETIME", "10"}},
       "min=2 max=20 acquire=7s connect=8s idle=9s lifetime=10s", {}},
      {"keyword before environment", kPostgres, {{"db_acquire_timeout", py_int(1)}},
       {{"TAVRIN_DB_ACQUIRE_TIMEOUT", "7"}}, "min=0 max=300 acquire=1s connect=3s idle=600s lifetime=1800s", {}},
      {"zero time limits pass", kPostgres, {{"db_idle_timeout", py_int(0)}, {"db_max_lifetime", py_int(0)}}, {},
       "min=0 max=300 acquire=5s connect=3s idle=0s lifetime=0s", {}},
      {"unparsable environment", kPostgres, {}, {{"TAVRIN_DB_CONNECT_TIMEOUT", "2.5"}},
       "min=0 max=300 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"Env 'TAVRIN_DB_CONNECT_TIMEOUT': failed to parse '2.5', falling back to default"}},
      {"negative environment", kPostgres, {}, {{"TAVRIN_DB_MIN_CONNECTIONS", "-1"}},
       "min=0 max=300 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"Env 'TAVRIN_DB_MIN_CONNECTIONS': failed to parse '-1', falling back to default"}},
      {"environment beyond 32 bits", kPostgres, {}, {{"TAVRIN_DB_MAX_CONNECTIONS", "4294967296"}},
       "min=0 max=300 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"Env 'TAVRIN_DB_MAX_CONNECTIONS': failed to parse '4294967296', falling back to default"}},
      {"str keyword falls back to env", kPostgres, {{"db_idle_timeout", py_str("20")}},
       {{"TAVRIN_DB_IDLE_TIMEOUT", "30"}}, "min=0 max=300 acquire=5s connect=3s idle=30s lifetime=1800s",
       {"Config 'db_idle_timeout': type mismatch, falling back to env/default"}},
      {"float keyword", kPostgres, {{"db_acquire_timeout", py_float(2.5)}}, {},
       "min=0 max=300 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"Config 'db_acquire_timeout': type mismatch, falling back to env/default"}},
      {"keyword beyond 32 bits", kPostgres, {{"db_max_connections", py_int(std::int64_t{1} << 32)}}, {},
       "min=0 max=300 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"Config 'db_max_connections': type mismatch, falling back to env/default"}},
      {"negative keyword", kPostgres, {{"db_min_connections", py_int(-1)}}, {},
       "min=0 max=300 acquire=5s connect=3s idle=600s lifetime=1800s",
       {"Config 'db_min_connections': type mismatch, falling back to env/default"}},
      {"time limits past the clock's range are held at its longest", kPostgres,
       {{"db_idle_timeout", py_uint(UINT64_MAX)}, {"db_acquire_timeout", py_int(2305843010)}},
       {{"TAVRIN_DB_MAX_LIFETIME", "18446744073709551615"}},
       "min=0 max=300 acquire=2305843009s connect=3s idle=2305843009s lifetime=2305843009s",
       {"db_acquire_timeout: 2305843010.0 s is beyond the clock's range of 2305843009 s",
        "db_idle_timeout: 1.8446744073709552e19 s is beyond the clock's range of 2305843009 s",
        "db_max_lifetime: 1.8446744073709552e19 s is beyond the clock's range of 2305843009 s"}},
      {"the longest the clock counts", kPostgres, {{"db_connect_timeout", py_int(2305843009)}}, {},
       "min=0 max=300 acquire=5s connect=2305843009s idle=600s lifetime=1800s", {}},
  };
  // A new EventCapture for each case keeps one row's warnings out of the next, and streaming the
  // name points a failure at its row.
  for (const auto& c : cases) {
    EventCapture events;
    const ConnectOptions options =
        resolve_connect_options(database_url::DatabaseUrl::parse(c.url), c.kwargs, env_of(c.env));
    EXPECT_EQ(show(options.pool), c.expected) << c.name;
    EXPECT_EQ(events.events(), types_warnings(c.warned)) << c.name;
  }
}

// Host, port and database name come only from the URL here; the keywords and environment are
// empty, so nothing overrides them.
TEST(ConnectOptionsTest, ConnectConfigComesFromTheUrl) {
  const ConnectOptions options =
      resolve_connect_options(database_url::DatabaseUrl::parse("postgres://app@db.example:6543/jobs"), {}, env_of({}));
  EXPECT_EQ(options.config.backend, db::Backend::Postgres);
  EXPECT_EQ(options.config.host, "db.example");
  EXPECT_EQ(options.config.port, 6543u);
  EXPECT_EQ(options.config.database, "jobs");
}

// The I/O timeout resolves in the order keyword, then environment, then the 300 s default. A zero
// is raised to 1 s, and the largest 64-bit environment value is held at the clock's longest count
// of 2305843009 s.
TEST(ConnectOptionsTest, IoTimeoutOfServerConnections) {
  const struct {
    const char* name;
    Kwargs kwargs;
    EnvMap env;
    std::chrono::seconds expected;
  } cases[] = {
      {"default", {}, {}, std::chrono::seconds(300)},
      {"keyword", {{"db_io_timeout", py_int(7)}}, {{"TAVRIN_DB_IO_TIMEOUT", "9"}}, std::chrono::seconds(7)},
      {"environment", {}, {{"TAVRIN_DB_IO_TIMEOUT", "9"}}, std::chrono::seconds(9)},
      {"zero is the shortest wait", {{"db_io_timeout", py_int(0)}}, {}, std::chrono::seconds(1)},
      {"past the clock's range", {}, {{"TAVRIN_DB_IO_TIMEOUT", "18446744073709551615"}},
       std::chrono::seconds(2305843009)},
  };
  for (const auto& c : cases) {
    const ConnectOptions options =
        resolve_connect_options(database_url::DatabaseUrl::parse(kPostgres), c.kwargs, env_of(c.env));
    EXPECT_EQ(options.config.io_timeout, c.expected) << c.name;
  }
}

// The arguments are keyword map, keyword name, environment name and default, in that order. The
// 64-bit type accepts UINT64_MAX from either source, and the 32-bit type accepts UINT32_MAX as a
// keyword.
TEST(ConnectOptionsTest, U64KeywordTakesTheWholeRange) {
  EXPECT_EQ(extract_kwarg_or_env<std::uint64_t>({{"k", py_uint(UINT64_MAX)}}, "k", "K", 1, env_of({})), UINT64_MAX);
  EXPECT_EQ(extract_kwarg_or_env<std::uint64_t>({}, "k", "K", 1, env_of({{"K", "18446744073709551615"}})),
            UINT64_MAX);
  EXPECT_EQ(extract_kwarg_or_env<std::uint32_t>({{"k", py_uint(UINT32_MAX)}}, "k", "K", 1, env_of({})), UINT32_MAX);
  // Not valid UTF-8: as if unset, without a warning.
  EventCapture events;
  EXPECT_EQ(extract_kwarg_or_env<std::uint32_t>({}, "k", "K", 1, env_of({{"K", "\xff"}})), 1u);
  // The default 1 comes back and the capture stays empty, unlike the environment parse failures in
  // the table above, which each log a warning.
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace tavrin::context
