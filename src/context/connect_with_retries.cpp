/*
 * Connects a client by opening a probe pool, pinging through it, then opening the pool that is
 * kept, all inside one utils::retry budget of three failures. The local `phase` is set before each
 * step, so the failure callback logs the message for whichever step threw. ConnectSteps supplies
 * the open, ping and wait actions; live() wires them to the real pool and a thread sleep. Pauses
 * grow with the failure count, 1 s after the first and 2 s after the second.
 */
#include <chrono>
#include <thread>

#include "context/connect_options.hpp"
#include "logging/log.hpp"
#include "utils/retry.hpp"

namespace tavrin::context {
namespace {

constexpr int kMaxFailures = 3;

enum class Phase { Probe, Ping, KeptPool };

// `spent` is true on the final failure, which gets an ERROR with the total count; earlier failures
// get a WARN as attempt n of 3.
void log_failure(Phase phase, const db::DbError& error, int failures, bool spent) {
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
  // The phase under way, which a failure is logged under; every attempt starts with a probe.
  Phase phase = Phase::Probe;
  // The callback captures `phase` by reference, so it reads the phase that was current when the
  // exception left the attempt.
  const utils::RetryPolicy<db::DbError> policy{
      .attempts = kMaxFailures,
      // As many seconds as failures so far.
      .pause = [](int failures) { return failures * utils::RetryPause(1000); },
      .on_failure = [&phase](const db::DbError& error, int failures, bool last) {
        log_failure(phase, error, failures, last);
      },
      .sleep = [&steps](utils::RetryPause pause) {
        // The cast to seconds truncates, but every pause is a whole number of seconds, so 2000 ms
        // becomes exactly 2 s.
        steps.wait(std::chrono::duration_cast<std::chrono::seconds>(pause));
      },
  };
  return utils::retry(policy, [&] {
    // The phase is reset here because a failed attempt may have left it at KeptPool.
    phase = Phase::Probe;
    std::shared_ptr<db::Pool> probe = steps.open_pool(options);
    phase = Phase::Ping;
    steps.ping(*probe);
    // This reference to the probe is dropped before the kept pool is opened.
    probe.reset();
    phase = Phase::KeptPool;
    return steps.open_pool(options);
  });
}

}  // namespace tavrin::context
