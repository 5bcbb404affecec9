// The client's connection pool: its options from keyword arguments, the
// environment and per-backend defaults, and the connect that proves the
// database reachable before the pool is kept.
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <string_view>

#include "context/kwargs.hpp"
#include "database_url/database_url.hpp"
#include "db/pool.hpp"
#include "logging/env.hpp"

namespace tavrin::context {

struct ConnectOptions {
  db::ConnectConfig config;
  db::PoolOptions pool;
};

// The keyword `key` when it holds an int in range, else the environment
// variable `env_key` when it is set and parses, else `default_value`. Refused
// values cost a WARN of target tavrin::types. Instantiated for u32 and u64.
template <std::unsigned_integral T>
T extract_kwarg_or_env(const Kwargs& kwargs, std::string_view key, const char* env_key, T default_value,
                       const logging::EnvLookup& env);

// The db_* pool options with their corrections (each with its warning).
// Throws TavrinError for a URL the database layer cannot connect to.
ConnectOptions resolve_connect_options(const database_url::DatabaseUrl& url, const Kwargs& kwargs);
ConnectOptions resolve_connect_options(const database_url::DatabaseUrl& url, const Kwargs& kwargs,
                                       const logging::EnvLookup& env);

// The steps of the connect; tests replace them.
struct ConnectSteps {
  // Opens a pool with at least one working connection; throws db::DbError.
  std::function<std::shared_ptr<db::Pool>(const ConnectOptions&)> open_pool;
  std::function<void(db::Pool&)> ping;
  std::function<void(std::chrono::seconds)> wait;

  static ConnectSteps live();
};

// Probe pool, ping, then the pool that is kept, sharing one budget of three
// failures with waits of 1 s and 2 s between tries; each retry starts again
// with a probe. Returns the kept pool, or throws the last db::DbError after
// its ERROR line.
std::shared_ptr<db::Pool> connect_with_retries(const ConnectOptions& options);
std::shared_ptr<db::Pool> connect_with_retries(const ConnectOptions& options, const ConnectSteps& steps);

}  // namespace tavrin::context
