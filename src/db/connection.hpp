// One database connection of any backend.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/row.hpp"
#include "db/value.hpp"

namespace tavrin::db {

enum class Backend { Postgres, MySql, Sqlite };

std::string_view backend_name(Backend backend);

// A timeout as a client library takes it: whole seconds, rounded up, at least
// `shortest` and held at `longest` (the libraries keep timeouts in C ints, so
// a longer one would be refused or wrap around to a short one).
long long library_seconds(std::chrono::milliseconds timeout, long long shortest, long long longest);

// Where and how to connect; built from a database URL.
struct ConnectConfig {
  Backend backend = Backend::Sqlite;
  // PostgreSQL and MySQL.
  std::string host;
  std::optional<unsigned> port;
  std::string user;
  std::string password;
  std::string database;
  // Further connection parameters in the client library's own spelling
  // (libpq keywords; for MySQL the TLS options below are used instead).
  std::vector<std::pair<std::string, std::string>> options;
  // MySQL TLS: mode is one of disable, prefer, require, verify-ca, verify-full.
  std::string mysql_ssl_mode;
  std::string mysql_ssl_ca, mysql_ssl_cert, mysql_ssl_key;
  // SQLite: a file path, or an in-memory database shared by the whole pool.
  std::string sqlite_path;
  bool sqlite_memory = false;
  bool sqlite_create = true;
  bool sqlite_read_only = false;
  std::chrono::milliseconds sqlite_busy_timeout{std::chrono::seconds(5)};
  // SQLite: once a commit leaves the write-ahead log this many frames long
  // (four times SQLite's automatic checkpoint), the log is to start over:
  // reads that overlap without pause never leave SQLite's own checkpoints the
  // moment to do so. This process's reads that yield wait up to
  // `sqlite_wal_reset_read_wait` until the ones under way have ended, and a
  // committing connection then waits up to `sqlite_wal_reset_wait` for the
  // readers of older snapshots (see sqlite_wal_bound.hpp).
  int sqlite_wal_reset_frames = 4000;
  std::chrono::milliseconds sqlite_wal_reset_wait{100};
  std::chrono::milliseconds sqlite_wal_reset_read_wait{250};
  // SQLite: this connection's reads give way to the log's start-over (the
  // dashboard's connections; never the jobs').
  bool sqlite_reads_yield = false;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // PostgreSQL and MySQL: the longest a statement waits on a silent server
  // (nothing to read, nothing written) before the connection counts as lost.
  std::chrono::milliseconds io_timeout{kDefaultIoTimeout};

  // Far longer than any statement this system runs, even one that waits for a lock.
  static constexpr std::chrono::seconds kDefaultIoTimeout{300};
};

enum class TxMode {
  Read,   // BEGIN
  Write,  // SQLite: BEGIN IMMEDIATE, so the write lock is taken up front
};

class Connection {
 public:
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual Backend backend() const noexcept = 0;

  // Statements with parameters are prepared once per connection and reused
  // (a bounded cache); statements without parameters are sent as they are.
  virtual Rows query(std::string_view sql, const Params& params = {}) = 0;
  virtual ExecResult execute(std::string_view sql, const Params& params = {}) = 0;
  std::optional<Row> query_one(std::string_view sql, const Params& params = {});

  // A round trip that proves the connection works.
  virtual void ping() = 0;
  // True once a failure showed the connection can no longer be used.
  virtual bool broken() const noexcept = 0;
  // A cheap local check, without a round trip, that the server has not closed
  // the idle connection.
  virtual bool looks_alive() noexcept = 0;
  // Forget the connection without speaking to the server: used in a forked
  // child, whose inherited sessions belong to the parent.
  virtual void abandon() noexcept = 0;

  void begin(TxMode mode);
  void commit();
  void rollback();
  bool in_transaction() const noexcept { return in_transaction_; }

  std::chrono::steady_clock::time_point created_at() const noexcept { return created_at_; }

 protected:
  Connection() = default;
  // BEGIN; PostgreSQL sends it with the transaction's first statement instead.
  virtual void begin_statement(TxMode mode);
  // COMMIT; PostgreSQL overrides it to check that the server did not roll back.
  virtual void commit_statement() { execute("COMMIT"); }
  virtual void rollback_statement() { execute("ROLLBACK"); }

 private:
  bool in_transaction_ = false;
  std::chrono::steady_clock::time_point created_at_ = std::chrono::steady_clock::now();
};

std::unique_ptr<Connection> connect(const ConnectConfig& config);

}  // namespace tavrin::db
