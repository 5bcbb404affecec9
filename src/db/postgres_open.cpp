/*
 * Turns a ConnectConfig into libpq keyword/value arrays, opens the session under a LibraryCall
 * guard, then discards notices and switches the handle to nonblocking mode. Keys in config.options
 * are passed through to libpq as they are, except "options", which is merged as described below.
 * On every failure path the half-open PGconn is finished before ConnectFailed is thrown, so
 * callers only ever receive a connected handle that they then own.
 */
#include "db/postgres_open.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "db/fork_gate.hpp"

namespace tavrin::db {
namespace {

// Installed as the notice processor so that server notices and warnings are dropped rather than
// printed.
void ignore_notice(void*, const char*) {}

}  // namespace

PGconn* open_postgres(const ConnectConfig& config) {
  std::vector<std::pair<std::string, std::string>> kv;
  if (!config.host.empty()) kv.emplace_back("host", config.host);
  if (config.port) kv.emplace_back("port", std::to_string(*config.port));
  if (!config.user.empty()) kv.emplace_back("user", config.user);
  if (!config.password.empty()) kv.emplace_back("password", config.password);
  if (!config.database.empty()) kv.emplace_back("dbname", config.database);
  // libpq waits at least 2 s; 0 would mean forever.
  const auto timeout_s = library_seconds(config.connect_timeout, 2, std::numeric_limits<int>::max());
  kv.emplace_back("connect_timeout", std::to_string(timeout_s));
  kv.emplace_back("client_encoding", "UTF8");
  // Server options begin with a UTC session time zone. A caller's "options" entry is appended to
  // this string rather than replacing it, so both settings reach the server.
  std::string options = "-c TimeZone=UTC";
  for (const auto& [key, value] : config.options) {
    if (key == "options") {
      options += " " + value;
    } else {
      kv.emplace_back(key, value);
    }
  }
  kv.emplace_back("options", options);

  std::vector<const char*> keys, values;
  for (const auto& [k, v] : kv) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // PQconnectdbParams reads both arrays up to the null key. The c_str pointers stay valid because
  // kv is not changed again.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  const LibraryCall call;  // TLS, Kerberos and the resolver take global locks
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!conn) throw DbError(ErrorKind::ConnectFailed, "out of memory while connecting to PostgreSQL");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = postgres_error_message(conn);
    PQfinish(conn);
    throw DbError(ErrorKind::ConnectFailed, std::move(message));
  }
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  // Writes never block: every wait is on the socket with a bound (await_answer).
  if (PQsetnonblocking(conn, 1) != 0) {
    std::string message = postgres_error_message(conn);
    PQfinish(conn);
    throw DbError(ErrorKind::ConnectFailed, std::move(message));
  }
  return conn;
}

std::string postgres_error_message(const PGconn* conn) {
  std::string message = PQerrorMessage(conn);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

}  // namespace tavrin::db
