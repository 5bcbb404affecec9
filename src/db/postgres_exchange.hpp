// Waiting for a PostgreSQL answer with a bound: libpq's blocking calls wait
// for ever on a server that stopped answering.
#pragma once

#include <chrono>

#include <libpq-fe.h>

namespace tavrin::db {

// The whole answer to one request: the first error among its results, else
// the last result; null when the connection broke (PQerrorMessage says why).
// The caller owns `result` (PQclear).
struct PostgresAnswer {
  PGresult* result = nullptr;
  // An error that came after a successful result: outside a transaction, the
  // failure of the statement's implicit commit.
  bool failed_after_success = false;
};

// Sends what PQsend* queued and waits for the whole answer on a connection in
// nonblocking mode. Throws DbError(ConnectionLost) when the socket stays
// silent, neither taking data nor giving any, for `timeout`.
PostgresAnswer await_answer(PGconn* conn, std::chrono::milliseconds timeout);

}  // namespace tavrin::db
