// Keeps a SQLite file's write-ahead log bounded. SQLite starts the log over
// only when a writer begins while no reader needs its old frames; readers
// that overlap without pause (the dashboard's pages) always hold some older
// snapshot, and the log then grows for as long as they read.
#pragma once

#include <chrono>

struct sqlite3;

namespace tavrin::db {

// Replaces SQLite's automatic checkpoint on one connection with the same
// passive checkpoints, and once a commit leaves the log `reset_frames` long,
// a checkpoint that waits up to `reset_wait` for the readers of older
// snapshots to finish (new readers go on meanwhile), after which the next
// write starts the log over. When that wait runs out, the next attempt comes
// after another `reset_frames`. Lives as long as the connection.
class SqliteWalBound {
 public:
  SqliteWalBound(sqlite3* db, int reset_frames, std::chrono::milliseconds reset_wait,
                 std::chrono::milliseconds busy_timeout);
  SqliteWalBound(const SqliteWalBound&) = delete;
  SqliteWalBound& operator=(const SqliteWalBound&) = delete;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames);
  bool reset(sqlite3* db, const char* schema) const;

  int reset_frames_;
  std::chrono::milliseconds reset_wait_;
  int busy_timeout_ms_;
  int next_reset_at_;
  int last_frames_ = 0;
};

}  // namespace tavrin::db
