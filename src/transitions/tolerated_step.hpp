// A clean-up step whose failure must not fail the change around it. Inside a
// transaction it runs under a savepoint (PostgreSQL would otherwise abort the
// whole transaction and its COMMIT roll back silently); a deadlock, a
// serialization failure or a lost connection still fails the transaction. On
// a plain connection each statement stands alone and any failure is returned.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/savepoint.hpp"

namespace tavrin::transitions {

template <typename Step>
std::optional<db::DbError> run_tolerated_step(db::Connection& conn, std::string_view savepoint, Step&& step) {
  if (conn.in_transaction()) return db::run_tolerated(conn, savepoint, std::forward<Step>(step));
  try {
    step(conn);
  } catch (const db::DbError& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace tavrin::transitions
