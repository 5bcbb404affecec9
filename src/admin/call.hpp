// The database part of an operator's call: one connection of the context's
// pool, and every failure turned into the call's own message, a fixed text
// followed by the error's ("Failed to pause queue: {}"), or "Database
// connection failed: {}" when no connection could be had. Both are thrown as
// TavrinError (Generic), whose message is the text alone.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "context/app_context.hpp"
#include "db/transaction.hpp"
#include "error/error.hpp"

namespace tavrin::admin {

// A pooled connection of `ctx`; TavrinError "Database connection failed: {}".
db::PooledConnection connect(const context::AppContext& ctx);

// Throws TavrinError (Generic) "{failure}{text of the error being handled}".
// Call it only inside a catch block; std::bad_alloc passes unchanged.
[[noreturn]] void rethrow_as_failure(std::string_view failure);

// body(), its failures thrown as the call's own.
template <class Body>
auto with_failure(std::string_view failure, Body&& body) {
  try {
    return body();
  } catch (...) {
    rethrow_as_failure(failure);
  }
}

// body(conn) on a connection of `ctx`, each statement committing by itself.
template <class Body>
auto with_connection(const context::AppContext& ctx, std::string_view failure, Body&& body) {
  auto conn = connect(ctx);
  return with_failure(failure, [&] { return body(*conn); });
}

// with_connection, the body in one transaction (db::run_transaction).
template <class Body>
auto in_transaction(const context::AppContext& ctx, std::string_view failure, Body&& body) {
  return with_connection(ctx, failure, [&](db::Connection& conn) { return db::run_transaction(conn, body); });
}

}  // namespace tavrin::admin
