// A step of a transaction that may fail without failing the transaction.
// PostgreSQL aborts the whole transaction on any failed statement (and its
// COMMIT then rolls back silently), so such a step runs under a savepoint and
// a failure rolls back to it.
#pragma once

#include <optional>
#include <string_view>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace tavrin::db {

// Whether a failure of a tolerated step may be rolled back to its savepoint
// and the transaction go on. A deadlock or serialization failure (the
// database may have rolled back the whole transaction, and the body is to be
// retried) and a lost connection fail the transaction instead.
bool tolerable_in_transaction(const DbError& error) noexcept;

// Runs `step(conn)` inside the caller's open transaction under the savepoint
// `name` (a fixed identifier of the caller's, never outside input). Returns
// the error of a tolerated failure, after rolling back to the savepoint;
// rethrows any other failure.
template <typename Step>
std::optional<DbError> run_tolerated(Connection& conn, std::string_view name, Step&& step);

namespace detail {
void savepoint(Connection& conn, std::string_view name);
void release_savepoint(Connection& conn, std::string_view name);
void rollback_to_savepoint(Connection& conn, std::string_view name);
}  // namespace detail

template <typename Step>
std::optional<DbError> run_tolerated(Connection& conn, std::string_view name, Step&& step) {
  detail::savepoint(conn, name);
  try {
    step(conn);
  } catch (const DbError& error) {
    if (!tolerable_in_transaction(error)) throw;
    detail::rollback_to_savepoint(conn, name);
    return error;
  }
  detail::release_savepoint(conn, name);
  return std::nullopt;
}

}  // namespace tavrin::db
