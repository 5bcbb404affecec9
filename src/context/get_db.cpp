/*
 * Gives AppContext its pools: the shared pool when one is set, else a fresh pool opened through
 * open_own_pool_with_retries. dashboard_db and health_db prefer their own pools and fall back to
 * get_db. acquire converts a db::DbError from opening or acquiring into TavrinError.
 */
#include "context/get_db.hpp"

#include "context/app_context.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "utils/retry.hpp"

namespace tavrin::context {

std::shared_ptr<db::Pool> open_own_pool_with_retries(const std::function<std::shared_ptr<db::Pool>()>& open_pool) {
  const utils::RetryPolicy<db::DbError> policy{
      .attempts = kGetDbAttempts,
      .pause = [](int failures) { return failures * utils::RetryPause(100); },
      .on_failure =
          [](const db::DbError& error, int failures, bool last) {
            if (last)
              TAVRIN_LOG_ERROR("tavrin::context", "Failed to get database connection after {} retries: {}",
                               kGetDbAttempts, error.what());
            else
              TAVRIN_LOG_WARN("tavrin::context", "Failed to get database connection, retrying ({}/{}): {}",
                              failures, kGetDbAttempts, error.what());
          },
  };
  return utils::retry(policy, open_pool);
}

std::shared_ptr<db::Pool> AppContext::get_db() const {
  // The shared pool is handed out as is, with no retry and no new connection.
  if (shared_connection) return shared_connection;
  // A pool per call, not kept here: it closes when its last holder lets it go.
  return open_own_pool_with_retries([this] { return ConnectSteps::live().open_pool(connect_options); });
}

std::shared_ptr<db::Pool> AppContext::dashboard_db() const {
  return dashboard_connections ? dashboard_connections : get_db();
}

std::shared_ptr<db::Pool> AppContext::health_db() const { return health_connection ? health_connection : get_db(); }

// get_db can itself throw the last db::DbError after its retries, and that error is converted here
// as well.
db::PooledConnection AppContext::acquire() const {
  try {
    return get_db()->acquire();
  } catch (const db::DbError& error) {
    throw TavrinError::database(error);
  }
}

}  // namespace tavrin::context
