/*
 * Acquires a connection from the context's pool and turns a failure into TavrinError carrying the
 * call's own message; std::bad_alloc is rethrown unchanged.
 */
#include "admin/call.hpp"

#include <fmt/format.h>

namespace tavrin::admin {

db::PooledConnection connect(const context::AppContext& ctx) {
  try {
    return ctx.get_db()->acquire();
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
