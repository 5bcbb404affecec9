#include "context/get_db.hpp"

#include <chrono>
#include <thread>

#include "context/app_context.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"

namespace tavrin::context {

std::shared_ptr<db::Pool> open_own_pool_with_retries(const std::function<std::shared_ptr<db::Pool>()>& open_pool) {
  for (int failures = 1;; ++failures) {
    try {
      return open_pool();
    } catch (const db::DbError& error) {
      if (failures == kGetDbAttempts) {
        TAVRIN_LOG_ERROR("tavrin::context", "Failed to get database connection after {} retries: {}",
                         kGetDbAttempts, error.what());
        throw;
      }
      TAVRIN_LOG_WARN("tavrin::context", "Failed to get database connection, retrying ({}/{}): {}", failures,
                      kGetDbAttempts, error.what());
    }
    std::this_thread::sleep_for(failures * std::chrono::milliseconds(100));
  }
}

std::shared_ptr<db::Pool> AppContext::get_db() const {
  if (shared_connection) return shared_connection;
  // A pool per call, not kept here: it closes when its last holder lets it go.
  return open_own_pool_with_retries([this] { return ConnectSteps::live().open_pool(connect_options); });
}

db::PooledConnection AppContext::acquire() const {
  try {
    return get_db()->acquire();
  } catch (const db::DbError& error) {
    throw TavrinError::database(error);
  }
}

}  // namespace tavrin::context
