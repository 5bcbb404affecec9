#include "db/savepoint.hpp"

#include <string>

namespace tavrin::db {

bool tolerable_in_transaction(const DbError& error) noexcept {
  switch (error.kind()) {
    case ErrorKind::DeadlockOrSerialization:
    case ErrorKind::ConnectionLost:
    case ErrorKind::PoolTimeout:
    case ErrorKind::PoolClosed:
    case ErrorKind::ConnectFailed:
      return false;
    default:
      return true;
  }
}

namespace detail {

// The name is a fixed identifier of the caller's; all three backends accept
// the same statements.
void savepoint(Connection& conn, std::string_view name) { conn.execute("SAVEPOINT " + std::string(name)); }

void release_savepoint(Connection& conn, std::string_view name) {
  conn.execute("RELEASE SAVEPOINT " + std::string(name));
}

void rollback_to_savepoint(Connection& conn, std::string_view name) {
  conn.execute("ROLLBACK TO SAVEPOINT " + std::string(name));
}

}  // namespace detail
}  // namespace tavrin::db
