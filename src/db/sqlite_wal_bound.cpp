#include "db/sqlite_wal_bound.hpp"

#include <sqlite3.h>

namespace tavrin::db {
namespace {

// SQLite's own automatic checkpoint, which the hook below replaces.
constexpr int kAutoCheckpointFrames = 1000;

// How long one reset attempt waits for a lock before it looks again.
constexpr int kAttemptWaitMs = 3;

}  // namespace

SqliteWalBound::SqliteWalBound(sqlite3* db, int reset_frames, std::chrono::milliseconds reset_wait,
                               std::chrono::milliseconds busy_timeout)
    : reset_frames_(reset_frames),
      reset_wait_(reset_wait),
      busy_timeout_ms_(static_cast<int>(busy_timeout.count())),
      next_reset_at_(reset_frames) {
  sqlite3_wal_hook(db, &SqliteWalBound::on_commit, this);
}

// Runs after each commit, the write lock already released; whatever the
// checkpoint's outcome, the commit stands.
int SqliteWalBound::on_commit(void* self, sqlite3* db, const char* schema, int frames) {
  auto& bound = *static_cast<SqliteWalBound*>(self);
  if (frames < bound.last_frames_) bound.next_reset_at_ = bound.reset_frames_;  // the log started over
  bound.last_frames_ = frames;
  if (frames >= bound.next_reset_at_) {
    bound.next_reset_at_ = bound.reset(db, schema) ? bound.reset_frames_ : frames + bound.reset_frames_;
  } else if (frames >= kAutoCheckpointFrames) {
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

// A restart checkpoint waits through the busy handler, first for the readers
// of frames it has to copy back, then for every reader of the log. Readers
// that begin meanwhile need no frame it has yet to copy, and once all are
// copied they read the database file alone: only reads already under way
// hold it up. But a checkpoint waiting for one reader's lock goes on waiting
// when newer readers take that lock over without a gap, though they need
// nothing it waits for; so each attempt waits only briefly, and the next one
// looks at the readers afresh.
bool SqliteWalBound::reset(sqlite3* db, const char* schema) const {
  const auto deadline = std::chrono::steady_clock::now() + reset_wait_;
  sqlite3_busy_timeout(db, kAttemptWaitMs);
  int rc;
  do {
    rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  } while (rc == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline);
  sqlite3_busy_timeout(db, busy_timeout_ms_);
  return rc == SQLITE_OK;
}

}  // namespace tavrin::db
