#include <cstdint>
#include <thread>

#include "context/connect_options.hpp"
#include "logging/log.hpp"

namespace tavrin::context {
namespace {

constexpr std::uint32_t kMaxFailures = 3;

enum class Phase { Probe, Ping, KeptPool };

// Counts one failure and logs it. Returns false when the budget is spent;
// otherwise waits as many seconds as failures so far.
bool may_retry(Phase phase, const db::DbError& error, std::uint32_t& failures, const ConnectSteps& steps) {
  ++failures;
  const bool spent = failures >= kMaxFailures;
  switch (phase) {
    case Phase::Probe:
      if (spent)
        TAVRIN_LOG_ERROR("tavrin::types", "Failed to connect to database after {} retries: {}", kMaxFailures,
                         error.what());
      else
        TAVRIN_LOG_WARN("tavrin::types", "Database connection attempt {}/{} failed: {}", failures, kMaxFailures,
                        error.what());
      break;
    case Phase::Ping:
      if (spent)
        TAVRIN_LOG_ERROR("tavrin::types", "Database ping failed after {} retries: {}", kMaxFailures, error.what());
      else
        TAVRIN_LOG_WARN("tavrin::types", "Database ping attempt {}/{} failed: {}", failures, kMaxFailures,
                        error.what());
      break;
    case Phase::KeptPool:
      if (spent)
        TAVRIN_LOG_ERROR("tavrin::types", "Failed to create connection pool after {} retries: {}", kMaxFailures,
                         error.what());
      else
        TAVRIN_LOG_WARN("tavrin::types", "Connection pool creation attempt {}/{} failed: {}", failures, kMaxFailures,
                        error.what());
      break;
  }
  if (spent) return false;
  steps.wait(std::chrono::seconds(failures));
  return true;
}

std::shared_ptr<db::Pool> open_checked_pool(const ConnectOptions& options) {
  auto pool = db::Pool::create(options.config, options.pool);
  // The pool connects lazily; one connection, handed back at once, proves the database is there.
  pool->acquire();
  pool->warm_up();
  return pool;
}

}  // namespace

ConnectSteps ConnectSteps::live() {
  return ConnectSteps{
      .open_pool = open_checked_pool,
      .ping = [](db::Pool& pool) { pool.acquire()->ping(); },
      // The constructor blocks its caller for the whole connect anyway.
      .wait = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); },
  };
}

std::shared_ptr<db::Pool> connect_with_retries(const ConnectOptions& options) {
  return connect_with_retries(options, ConnectSteps::live());
}

std::shared_ptr<db::Pool> connect_with_retries(const ConnectOptions& options, const ConnectSteps& steps) {
  std::uint32_t failures = 0;
  for (;;) {
    std::shared_ptr<db::Pool> probe;
    try {
      probe = steps.open_pool(options);
    } catch (const db::DbError& error) {
      if (!may_retry(Phase::Probe, error, failures, steps)) throw;
      continue;
    }
    try {
      steps.ping(*probe);
    } catch (const db::DbError& error) {
      probe.reset();
      if (!may_retry(Phase::Ping, error, failures, steps)) throw;
      continue;
    }
    probe.reset();
    try {
      return steps.open_pool(options);
    } catch (const db::DbError& error) {
      if (!may_retry(Phase::KeptPool, error, failures, steps)) throw;
    }
  }
}

}  // namespace tavrin::context
