// Keeps a SQLite file's write-ahead log bounded. SQLite starts the log over
// only when a writer begins while no reader needs its old frames; readers
// that overlap without pause (the dashboard's pages) always hold some older
// snapshot, and the log then grows for as long as they read.
#pragma once

#include <chrono>
#include <memory>

#include "db/sqlite_wal_gate.hpp"

struct sqlite3;

namespace tavrin::db {

// Replaces SQLite's automatic checkpoint on one connection with the same
// passive checkpoints; and once a commit leaves the log `reset_frames` long,
// the file's gate holds the reads of connections that give way (see
// sqlite_wal_gate.hpp) for up to `read_wait`, and the first commit after
// the reads under way ended runs a checkpoint that waits up to `reset_wait`
// for the other readers of older snapshots (new readers go on meanwhile),
// after which the next write starts the log over. When either wait runs out, the next such attempt
// comes after another `reset_frames`, and each commit in between tries once
// without waiting. Lives as long as the connection; `own_reads` tells
// whether the connection's own reads are counted by the gate.
class SqliteWalBound {
 public:
  SqliteWalBound(sqlite3* db, std::shared_ptr<SqliteWalGate> gate, int reset_frames,
                 std::chrono::milliseconds read_wait, std::chrono::milliseconds reset_wait,
                 std::chrono::milliseconds busy_timeout, bool own_reads);
  SqliteWalBound(const SqliteWalBound&) = delete;
  SqliteWalBound& operator=(const SqliteWalBound&) = delete;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames);
  bool reset(sqlite3* db, const char* schema, SqliteWalGate::Clock::time_point deadline) const;

  std::shared_ptr<SqliteWalGate> gate_;
  int reset_frames_;
  std::chrono::milliseconds read_wait_;
  std::chrono::milliseconds reset_wait_;
  int busy_timeout_ms_;
  int own_reads_;
};

}  // namespace tavrin::db
