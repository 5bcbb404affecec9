// A PostgreSQL connection of its own for LISTEN, outside any pool. Its owner
// waits for its socket to become readable, then calls consume_input() and
// takes the notifications that arrived. Not thread-safe; closed on destruction.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

struct pg_conn;

namespace tavrin::db {

struct PgNotification {
  std::string channel;
  std::string payload;
};

class PgListenConnection {
 public:
  // Throws DbError(ConnectFailed).
  static std::unique_ptr<PgListenConnection> connect(const ConnectConfig& config);
  ~PgListenConnection();
  PgListenConnection(const PgListenConnection&) = delete;
  PgListenConnection& operator=(const PgListenConnection&) = delete;

  // LISTEN with the channel as a quoted identifier, so its case and characters are kept.
  void listen(std::string_view channel);

  // The connection's socket, owned by the connection: dup() it to hand it to an event loop.
  int socket() const;

  // Reads whatever the server has sent, without blocking. Throws
  // DbError(ConnectionLost) once the connection is gone.
  void consume_input();

  // The notifications read so far, in the order received.
  std::vector<PgNotification> take_notifications();

 private:
  PgListenConnection(pg_conn* conn, std::chrono::milliseconds io_timeout) : conn_(conn), io_timeout_(io_timeout) {}

  pg_conn* conn_;
  std::chrono::milliseconds io_timeout_;
};

}  // namespace tavrin::db
