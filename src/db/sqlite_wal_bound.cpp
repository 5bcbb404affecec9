#include "db/sqlite_wal_bound.hpp"

#include <sqlite3.h>

namespace tavrin::db {
namespace {

// How long one reset attempt waits for a lock before it looks again.
constexpr int kAttemptWaitMs = 3;

}  // namespace

SqliteWalBound::SqliteWalBound(sqlite3* db, std::shared_ptr<SqliteWalGate> gate, int reset_frames,
                               std::chrono::milliseconds read_wait, std::chrono::milliseconds reset_wait,
                               std::chrono::milliseconds busy_timeout, bool own_reads)
    : gate_(std::move(gate)),
      reset_frames_(reset_frames),
      read_wait_(read_wait),
      reset_wait_(reset_wait),
      busy_timeout_ms_(static_cast<int>(busy_timeout.count())),
      own_reads_(own_reads ? 1 : 0) {
  sqlite3_wal_hook(db, &SqliteWalBound::on_commit, this);
}

// Runs after each commit, the write lock already released; whatever the
// checkpoint's outcome, the commit stands.
int SqliteWalBound::on_commit(void* self, sqlite3* db, const char* schema, int frames) {
  auto& bound = *static_cast<SqliteWalBound*>(self);
  const SqliteWalGate::Next next = bound.gate_->after_commit(frames, bound.reset_frames_, bound.read_wait_,
                                                             bound.reset_wait_, bound.own_reads_);
  if (next.step == SqliteWalGate::Step::Reset) {
    bound.gate_->reset_ended(bound.reset(db, schema, next.deadline), frames, bound.reset_frames_);
  } else if (next.step == SqliteWalGate::Step::TryReset) {
    bound.reset(db, schema, next.deadline);
  } else if (next.step == SqliteWalGate::Step::Passive) {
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
// looks at the readers afresh. A deadline already past makes one attempt
// that does not wait at all.
bool SqliteWalBound::reset(sqlite3* db, const char* schema, SqliteWalGate::Clock::time_point deadline) const {
  sqlite3_busy_timeout(db, SqliteWalGate::Clock::now() < deadline ? kAttemptWaitMs : 0);
  int rc;
  do {
    rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  } while (rc == SQLITE_BUSY && SqliteWalGate::Clock::now() < deadline);
  sqlite3_busy_timeout(db, busy_timeout_ms_);
  return rc == SQLITE_OK;
}

}  // namespace tavrin::db
