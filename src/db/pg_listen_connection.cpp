/*
 * Opens a dedicated PostgreSQL connection through open_postgres, sends LISTEN on it, and
 * afterwards only reads: consume_input pulls pending data off the socket and take_notifications
 * drains libpq's queue of received notifications.
 */
#include "db/pg_listen_connection.hpp"

#include "db/postgres_exchange.hpp"
#include "db/postgres_open.hpp"
#include "db/quote.hpp"

namespace tavrin::db {

std::unique_ptr<PgListenConnection> PgListenConnection::connect(const ConnectConfig& config) {
  return std::unique_ptr<PgListenConnection>(new PgListenConnection(open_postgres(config), config.io_timeout));
}

PgListenConnection::~PgListenConnection() { PQfinish(conn_); }

void PgListenConnection::listen(std::string_view channel) {
  const std::string sql = "LISTEN " + quote_ident(Backend::Postgres, channel);
  // A send failure skips the wait and leaves res null; otherwise the answer is awaited for at most
  // io_timeout. Either failure throws, as ConnectionLost when the connection is no longer OK.
  const PgResult res = PQsendQuery(conn_, sql.c_str()) ? await_answer(conn_, io_timeout_).result : nullptr;
  if (res && PQresultStatus(res.get()) == PGRES_COMMAND_OK) return;
  throw DbError(PQstatus(conn_) == CONNECTION_OK ? ErrorKind::Other : ErrorKind::ConnectionLost,
                postgres_error_message(conn_));
}

int PgListenConnection::socket() const { return PQsocket(conn_); }

void PgListenConnection::consume_input() {
  if (!PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK)
    throw DbError(ErrorKind::ConnectionLost, postgres_error_message(conn_));
}

std::vector<PgNotification> PgListenConnection::take_notifications() {
  std::vector<PgNotification> out;
  while (PGnotify* n = PQnotifies(conn_)) {
    out.push_back({n->relname, n->extra});
    PQfreemem(n);
  }
  return out;
}

}  // namespace tavrin::db
