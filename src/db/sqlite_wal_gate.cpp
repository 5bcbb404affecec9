#include "db/sqlite_wal_gate.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace tavrin::db {
namespace {

// The process is part of the key: a forked child's connections get gates of
// their own, whatever state the parent's were in.
using FileKey = std::tuple<pid_t, dev_t, ino_t>;

constexpr std::int64_t kLogHeaderBytes = 32;
// How often a read waiting on the log's file looks at it again.
constexpr std::chrono::milliseconds kLogFilePoll{2};

struct Registry {
  std::mutex mutex;
  std::map<FileKey, std::weak_ptr<SqliteWalGate>> gates;
};

Registry& registry() {
  static auto* const instance = new Registry;  // never destroyed: connections may close during static destruction
  return *instance;
}

}  // namespace

std::shared_ptr<SqliteWalGate> SqliteWalGate::of(sqlite3* db) {
  const char* path = sqlite3_db_filename(db, "main");
  struct stat file{};
  if (!path || !*path || ::stat(path, &file) != 0) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.gates, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<SqliteWalGate>& slot = r.gates[FileKey{::getpid(), file.st_dev, file.st_ino}];
  std::shared_ptr<SqliteWalGate> gate = slot.lock();
  if (!gate) {
    gate = std::make_shared<SqliteWalGate>(std::string(path) + "-wal");
    slot = gate;
  }
  return gate;
}

SqliteWalGate::SqliteWalGate(std::string log_path) : log_path_(std::move(log_path)) {}

SqliteWalGate::Read::Read(SqliteWalGate& gate, const Yield& yield) : gate_(gate) {
  const Clock::time_point deadline = Clock::now() + yield.read_wait;
  std::unique_lock lock(gate_.mutex_);
  gate_.opened_.wait_until(lock, gate_.until_, [&] { return !gate_.due_ && !gate_.resetting_; });
  // Another process's writer: the log's file is cut back at its first commit
  // after the log started over. Once a wait ran out, the next comes only
  // after the log grew by another start-over's worth, as with this process's
  // writer.
  for (;;) {
    const int frames = gate_.log_file_frames(yield.frame_bytes);
    if (frames < yield.reset_frames) gate_.log_wait_from_ = 0;
    if (frames < std::max(yield.reset_frames, gate_.log_wait_from_)) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      gate_.log_wait_from_ = frames + yield.reset_frames;
      break;
    }
    gate_.opened_.wait_until(lock, std::min(deadline, now + kLogFilePoll));
  }
  ++gate_.reads_;
}

SqliteWalGate::Read::~Read() {
  std::lock_guard lock(gate_.mutex_);
  --gate_.reads_;
}

SqliteWalGate::Next SqliteWalGate::after_commit(int frames, int reset_frames, std::chrono::milliseconds read_wait,
                                               std::chrono::milliseconds reset_wait, int own_reads) {
  constexpr int kAutoCheckpointFrames = 1000;  // SQLite's own, which this replaces
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (frames < last_frames_) open_up(0);  // the log started over
  last_frames_ = frames;
  if (resetting_) return {Step::None, {}};  // another connection is at it
  if (!due_ && frames >= (next_reset_at_ ? next_reset_at_ : reset_frames)) {
    due_ = true;
    until_ = now + read_wait;
  }
  if (due_ && reads_ <= own_reads) {
    resetting_ = true;
    until_ = now + reset_wait;
    return {Step::Reset, until_};
  }
  if (due_ && now >= until_) open_up(frames + reset_frames);  // the reads under way outlasted the wait
  if (frames >= reset_frames) return {Step::TryReset, now};
  return {frames >= kAutoCheckpointFrames ? Step::Passive : Step::None, {}};
}

void SqliteWalGate::reset_ended(bool restarted, int frames, int reset_frames) {
  std::lock_guard lock(mutex_);
  open_up(restarted ? 0 : frames + reset_frames);
  log_wait_from_ = frames + reset_frames;  // the file stays as long until the next commit
}

void SqliteWalGate::open_up(int next_reset_at) {
  next_reset_at_ = log_wait_from_ = next_reset_at;
  due_ = resetting_ = false;
  opened_.notify_all();
}

int SqliteWalGate::log_file_frames(std::int64_t frame_bytes) const {
  struct stat file{};
  if (::stat(log_path_.c_str(), &file) != 0 || file.st_size < kLogHeaderBytes) return 0;
  return static_cast<int>((file.st_size - kLogHeaderBytes) / frame_bytes);
}

}  // namespace tavrin::db
