// Waiting for a PostgreSQL answer with a bound: libpq's blocking calls wait
// for ever on a server that stopped answering.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <libpq-fe.h>

namespace tavrin::db {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// The whole answer to one request: the first error among its results, else
// the last result; null when the connection broke (PQerrorMessage says why).
struct PostgresAnswer {
  PgResult result;
  // An error that came after a successful result: outside a transaction, the
  // failure of the statement's implicit commit.
  bool failed_after_success = false;
};

// Sends what PQsend* queued and waits for the whole answer on a connection in
// nonblocking mode. Throws DbError(ConnectionLost) when the socket stays
// silent, neither taking data nor giving any, for `timeout`.
PostgresAnswer await_answer(PGconn* conn, std::chrono::milliseconds timeout);

// The same for `requests` requests queued in pipeline mode: ends them with a
// sync, sends them in one write and returns their answers in order. A request
// the server skipped after an earlier failure answers PGRES_PIPELINE_ABORTED.
// Leaves pipeline mode once the sync came back; when the connection broke
// first, the answers from there on are null and the mode stays on.
std::vector<PostgresAnswer> await_pipeline(PGconn* conn, std::size_t requests, std::chrono::milliseconds timeout);

}  // namespace tavrin::db
