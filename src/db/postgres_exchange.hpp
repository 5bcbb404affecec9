// Waiting for a PostgreSQL answer with a bound: libpq's blocking calls wait
// for ever on a server that stopped answering.
#pragma once

#include <chrono>

#include <libpq-fe.h>

namespace tavrin::db {

// Sends what PQsend* queued and waits for the whole answer on a connection in
// nonblocking mode. Returns the first error among the results, else the last
// result; nullptr when the connection broke (PQerrorMessage says why).
// Throws DbError(ConnectionLost) when the socket stays silent, neither taking
// data nor giving any, for `timeout`.
PGresult* await_result(PGconn* conn, std::chrono::milliseconds timeout);

}  // namespace tavrin::db
