/*
 * Resolves a client's pool and connection options from keyword arguments, then environment
 * variables, then defaults that depend on the backend. Each numeric setting goes through
 * extract_kwarg_or_env, and each timeout is then held within kLongestDuration by timeout().
 * resolve_connect_options corrects the pool sizes, warns about SQLite with several connections,
 * and fills ConnectOptions from the URL's connect config. The two-argument overload reads the
 * process environment; the three-argument one takes the lookup as a parameter.
 */
#include "context/connect_options.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "utils/env_text.hpp"
#include "context/duration_setting.hpp"
#include "context/kwarg_int.hpp"
#include "context/number_text.hpp"
#include "database_url/connect_config.hpp"
#include "logging/log.hpp"

namespace tavrin::context {
namespace {

// Pool sizes used when neither keyword nor environment gives one: SQLite gets 1 and 1, every other
// backend 0 and 300.
struct PoolDefaults {
  std::uint32_t min_connections;
  std::uint32_t max_connections;
};

// Seconds of the pool option `key`, held at the longest the clock counts, so
// that deadline arithmetic in nanoseconds cannot overflow.
std::chrono::milliseconds timeout(std::string_view key, std::uint64_t secs) {
  // For example, 10^10 s is past kLongestDuration (int64 nanoseconds max / 4, about 2305843009 s),
  // so it is logged and replaced by that longest value.
  if (const auto warning = beyond_clock_range(Duration::seconds(secs))) {
    TAVRIN_LOG_WARN("tavrin::types", "{}: {}", key, *warning);
    secs = kLongestDuration.secs;
  }
  // The return type converts seconds to milliseconds implicitly; even the held maximum times 1000
  // still fits in 64 bits.
  return std::chrono::seconds(secs);
}

}  // namespace

template <std::unsigned_integral T>
T extract_kwarg_or_env(const Kwargs& kwargs, std::string_view key, const char* env_key, T default_value,
                       const logging::EnvLookup& env) {
  // A keyword that is present but unusable falls through to the environment, not straight to the
  // default. Unusable means not an int, negative, or above T's max.
  if (const auto it = kwargs.find(key); it != kwargs.end()) {
    const auto value = kwarg_as_u64(it->second);
    // For T = uint32_t, a keyword of 2^32 fails this bound and costs the type-mismatch warning.
    if (value && *value <= std::numeric_limits<T>::max()) return static_cast<T>(*value);
    TAVRIN_LOG_WARN("tavrin::types", "Config '{}': type mismatch, falling back to env/default", key);
  }
  // An unset variable yields the default with no warning; only a set variable that fails to parse
  // is logged.
  const auto text = utils::env_text(env, env_key);
  if (!text) return default_value;
  const auto value = parse_u64_text(*text);
  if (value && *value <= std::numeric_limits<T>::max()) return static_cast<T>(*value);
  TAVRIN_LOG_WARN("tavrin::types", "Env '{}': failed to parse '{}', falling back to default", env_key, *text);
  return default_value;
}

// The template is defined here rather than in the header, so only these two instantiations exist
// for callers.
template std::uint32_t extract_kwarg_or_env(const Kwargs&, std::string_view, const char*, std::uint32_t,
                                            const logging::EnvLookup&);
template std::uint64_t extract_kwarg_or_env(const Kwargs&, std::string_view, const char*, std::uint64_t,
                                            const logging::EnvLookup&);

ConnectOptions resolve_connect_options(const database_url::DatabaseUrl& url, const Kwargs& kwargs) {
  return resolve_connect_options(url, kwargs, logging::process_env());
}

ConnectOptions resolve_connect_options(const database_url::DatabaseUrl& url, const Kwargs& kwargs,
                                       const logging::EnvLookup& env) {
  const bool sqlite = url.kind() == database_url::DatabaseKind::Sqlite;
  // Defaults follow the backend, so a SQLite URL starts from a single connection.
  const PoolDefaults defaults = sqlite ? PoolDefaults{1, 1} : PoolDefaults{0, 300};

  std::uint32_t min = extract_kwarg_or_env(kwargs, "db_min_connections", "TAVRIN_DB_MIN_CONNECTIONS",
                                           defaults.min_connections, env);
  std::uint32_t max = extract_kwarg_or_env(kwargs, "db_max_connections", "TAVRIN_DB_MAX_CONNECTIONS",
                                           defaults.max_connections, env);
  // Every timeout is read as a u64 count of seconds and then bounded by timeout().
  const auto seconds = [&](std::string_view key, const char* env_key, std::uint64_t default_secs) {
    return timeout(key, extract_kwarg_or_env(kwargs, key, env_key, default_secs, env));
  };
  const auto acquire = seconds("db_acquire_timeout", "TAVRIN_DB_ACQUIRE_TIMEOUT", 5);
  const auto connect = seconds("db_connect_timeout", "TAVRIN_DB_CONNECT_TIMEOUT", 3);
  const auto idle = seconds("db_idle_timeout", "TAVRIN_DB_IDLE_TIMEOUT", 600);
  const auto lifetime = seconds("db_max_lifetime", "TAVRIN_DB_MAX_LIFETIME", 1800);
  // A statement always has a bound: 0 is taken as the shortest wait.
  const auto io = std::max<std::chrono::milliseconds>(
      std::chrono::seconds(1), seconds("db_io_timeout", "TAVRIN_DB_IO_TIMEOUT",
                                       db::ConnectConfig::kDefaultIoTimeout.count()));

  // The check runs before the corrections below, so the warning reports the sizes as they were
  // given.
  if (sqlite && (min > 1 || max > 1)) {
    TAVRIN_LOG_WARN("tavrin::types",
                    "SQLite with min_connections={} max_connections={}: multiple connections may cause 'database is "
                    "locked' errors",
                    min, max);
  }
  // Correcting max before comparing with min makes min follow the corrected value: min=5, max=0
  // becomes max=1, then min=1.
  if (max == 0) {
    TAVRIN_LOG_WARN("tavrin::types", "db_max_connections is 0, setting to 1");
    max = 1;
  }
  if (min > max) {
    TAVRIN_LOG_WARN("tavrin::types", "db_min_connections ({}) > db_max_connections ({}), clamping to max", min, max);
    min = max;
  }

  // The URL's config supplies everything except io_timeout, which the resolved setting overrides.
  ConnectOptions options{database_url::to_connect_config(url), {}};
  options.config.io_timeout = io;
  options.pool.min_connections = min;
  options.pool.max_connections = max;
  options.pool.acquire_timeout = acquire;
  options.pool.connect_timeout = connect;
  options.pool.idle_timeout = idle;
  options.pool.max_lifetime = lifetime;
  return options;
}

}  // namespace tavrin::context
