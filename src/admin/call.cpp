#include "admin/call.hpp"

#include <fmt/format.h>

namespace tavrin::admin {

std::shared_ptr<db::Pool> pool_of(const context::AppContext& ctx, Through through) {
  return through == Through::dashboard_pool ? ctx.dashboard_db() : ctx.get_db();
}

db::PooledConnection connect(const context::AppContext& ctx, Through through) {
  try {
    return pool_of(ctx, through)->acquire();
  } catch (const db::DbError& error) {
    throw TavrinError::generic(fmt::format("Database connection failed: {}", error.what()));
  }
}

void rethrow_as_failure(std::string_view failure) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw TavrinError::generic(fmt::format("{}{}", failure, error.what()));
  }
}

}  // namespace tavrin::admin
