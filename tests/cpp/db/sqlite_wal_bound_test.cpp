// A SQLite file's write-ahead log stays bounded however the readers overlap.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.hpp"
#include "support/test_databases.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

constexpr int kResetFrames = 200;
constexpr std::uintmax_t kFrameBytes = 4096 + 24;  // a page and its frame header
constexpr std::uintmax_t kResetBytes = kResetFrames * kFrameBytes;
constexpr int kPayloadBytes = 3000;                  // about a page per row
constexpr int kRowsPerCommit = 10;

// Readers that take turns without pause: each holds its snapshot until the
// next one has begun, so some read is always open, whatever the writer does.
class ReaderRelay {
 public:
  ReaderRelay(const db::ConnectConfig& config, std::uint32_t readers) {
    for (std::uint32_t i = 0; i < readers; ++i)
      threads_.emplace_back([this, conn = std::shared_ptr(db::connect(config)), i, readers] {
        for (std::uint32_t turn = i;; turn += readers) {
          if (!await_begun(turn)) return;
          conn->begin(db::TxMode::Read);
          conn->query("SELECT max(id) AS id FROM filler");
          begun_.fetch_add(1);
          begun_.notify_all();
          const bool going_on = await_begun(turn + 2);
          conn->commit();
          if (!going_on) return;
        }
      });
  }

  ~ReaderRelay() {
    stopping_ = true;
    begun_.fetch_add(kStopStep);
    begun_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

 private:
  static constexpr std::uint32_t kStopStep = 1u << 30;  // past any turn a test reaches

  // Until `count` reads have begun; false once the relay is stopping.
  bool await_begun(std::uint32_t count) {
    for (std::uint32_t seen = begun_.load(); seen < count; seen = begun_.load()) begun_.wait(seen);
    return !stopping_;
  }

  std::atomic<std::uint32_t> begun_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// Readers like the dashboard's slow pages: each holds its snapshot across
// `hold` of the writer's commits, then begins the next read at once; they are
// set apart so that some read is always open. So that the readers keep pace
// however the threads are scheduled, each commit waits until every reader
// holding a snapshot has seen the one before; a reader waiting to begin holds
// nothing and is not waited for.
class LongReads {
 public:
  LongReads(const db::ConnectConfig& config, std::size_t readers, std::uint64_t hold) : seen_(readers) {
    for (std::size_t i = 0; i < readers; ++i)
      threads_.emplace_back([this, conn = std::shared_ptr(db::connect(config)), i, readers, hold] {
        if (!await(i * hold / readers)) return;
        for (;;) {
          conn->begin(db::TxMode::Read);
          conn->query("SELECT max(id) AS id FROM filler");
          const bool going_on = hold_across(i, hold);
          conn->commit();
          release(i);
          if (!going_on) return;
        }
      });
  }

  ~LongReads() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  void committed() {
    std::unique_lock lock(mutex_);
    ++commits_;
    changed_.notify_all();
    changed_.wait(lock, [&] {
      return std::all_of(seen_.begin(), seen_.end(), [&](const auto& seen) { return !seen || *seen + 1 >= commits_; });
    });
  }

 private:
  bool await(std::uint64_t commits) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || commits_ >= commits; });
    return !stopping_;
  }

  // Holds the reader's snapshot across `hold` commits; false once stopping.
  bool hold_across(std::size_t reader, std::uint64_t hold) {
    std::unique_lock lock(mutex_);
    auto& seen = seen_[reader];
    seen = commits_;
    const std::uint64_t until = commits_ + hold;
    while (*seen < until) {
      changed_.wait(lock, [&] { return stopping_ || commits_ > *seen; });
      if (stopping_) return false;
      seen = commits_;
      changed_.notify_all();
    }
    return true;
  }

  void release(std::size_t reader) {
    {
      std::lock_guard lock(mutex_);
      seen_[reader].reset();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t commits_ = 0;
  bool stopping_ = false;
  std::vector<std::optional<std::uint64_t>> seen_;  // per reader, while it holds a snapshot
  std::vector<std::thread> threads_;
};

class SqliteWalBoundTest : public ::testing::Test {
 protected:
  void configure(std::chrono::milliseconds reset_wait, std::chrono::milliseconds read_wait) {
    config_ = test_support::test_config(db::Backend::Sqlite);
    config_.sqlite_wal_reset_frames = kResetFrames;
    config_.sqlite_wal_reset_wait = reset_wait;
    config_.sqlite_wal_reset_read_wait = read_wait;
  }

  void open_writer(std::chrono::milliseconds reset_wait) {
    configure(reset_wait, reset_wait);
    open_writer();
  }

  void open_writer() {
    writer_ = db::connect(config_);
    // The log's growth is what counts here, not the disk's flushes.
    writer_->execute("PRAGMA synchronous = NORMAL");
    writer_->execute("CREATE TABLE filler (id integer PRIMARY KEY, payload text)");
  }

  void TearDown() override {
    writer_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(config_.sqlite_path + suffix);
  }

  // Commits `commits` transactions of a few pages each; the log file's
  // largest size after any of them.
  std::uintmax_t commit(int commits, const std::function<void()>& after_each = [] {}) {
    std::uintmax_t largest = 0;
    for (int i = 0; i < commits; ++i) {
      writer_->execute(
          "INSERT INTO filler (payload) SELECT printf('%.*c', ?, 'x') FROM "
          "(WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) SELECT k FROM n)",
          {std::int64_t{kPayloadBytes}, std::int64_t{kRowsPerCommit}});
      after_each();
      largest = std::max(largest, wal_size());
    }
    return largest;
  }

  std::uintmax_t wal_size() const { return std::filesystem::file_size(config_.sqlite_path + "-wal"); }

  db::ConnectConfig config_;
  std::unique_ptr<db::Connection> writer_;
};

// Each round commits about 5,500 frames, over twenty-five times the reset
// size, while some read is always open; the log passes the reset size by no
// more than the commit that crossed it.
TEST_F(SqliteWalBoundTest, TheLogStartsOverWhileReadsOverlapWithoutPause) {
  open_writer(60s);  // the readers end on their own; the wait only bounds a fault
  for (const std::uint32_t readers : {2u, 4u}) {
    SCOPED_TRACE(readers);
    ReaderRelay relay(config_, readers);
    EXPECT_LT(commit(500), 2 * kResetBytes);
  }
}

// Reads that give way (the dashboard's), each open across four commits and
// always overlapping, while the writer commits about 1,800 frames: no restart
// could wait them out, since they end only as the writer goes on. Their new
// reads wait while the reset is due; the ones under way end, and the next
// commit starts the log over.
TEST_F(SqliteWalBoundTest, TheLogStartsOverWhileReadsThatGiveWayOutlastTheWait) {
  open_writer(500ms);  // far longer than four commits take
  db::ConnectConfig reader_config = config_;
  reader_config.sqlite_reads_yield = true;
  LongReads reads(reader_config, 2, 4);
  EXPECT_LT(commit(150, [&] { reads.committed(); }), 2 * kResetBytes);
}

// The same reads in another process, which this process's gate cannot hold:
// the log's file tells them that a start-over is overdue. The child is forked
// before this process opens the file, and is paced through pipes.
TEST_F(SqliteWalBoundTest, TheLogStartsOverWhileReadsOfAnotherProcessOutlastTheWait) {
  configure(0ms, 60s);  // the readers end on their own; the wait only bounds a fault
  db::ConnectConfig reader_config = config_;
  reader_config.sqlite_reads_yield = true;
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    int status = 1;
    try {
      char byte;
      if (::read(to_child[0], &byte, 1) == 1) {  // the table is there
        LongReads reads(reader_config, 2, 4);
        while (::read(to_child[0], &byte, 1) == 1) {
          reads.committed();
          if (::write(to_parent[1], &byte, 1) != 1) break;
        }
        status = 0;
      }
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  open_writer();
  const char byte = 'c';
  const auto tell_child = [&] {
    char ack;
    if (::write(to_child[1], &byte, 1) != 1 || ::read(to_parent[0], &ack, 1) != 1)
      throw std::runtime_error("the reading process ended");
  };
  ASSERT_EQ(::write(to_child[1], &byte, 1), 1);
  std::uintmax_t largest = 0;
  EXPECT_NO_THROW(largest = commit(150, tell_child));
  ::close(to_child[1]);
  // The file is cut back only at the commit after a start-over, and the
  // child's readers may be waiting for one.
  writer_->execute("PRAGMA wal_checkpoint(TRUNCATE)");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(to_parent[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(largest, 0u);
  EXPECT_LT(largest, 2 * kResetBytes);
}

// While the dashboard's read holds the log and a start-over is due, the
// jobs' own reads go on: only reads that give way wait.
TEST_F(SqliteWalBoundTest, TheJobsReadsDoNotWaitWhileAStartOverIsDue) {
  open_writer(60s);  // a read that waited would take this long
  db::ConnectConfig reader_config = config_;
  reader_config.sqlite_reads_yield = true;
  auto dashboard = db::connect(reader_config);
  dashboard->begin(db::TxMode::Read);
  dashboard->query("SELECT max(id) AS id FROM filler");
  commit(2 * kResetFrames / kRowsPerCommit);
  auto jobs_read = std::async(std::launch::async, [config = config_] {
    return db::connect(config)->query("SELECT count(*) AS n FROM filler").size();
  });
  EXPECT_EQ(jobs_read.wait_for(10s), std::future_status::ready);
  dashboard->commit();
}

// A snapshot held across many commits keeps the whole log (the resets tried
// meanwhile give up at once here); once it is gone the log starts over, and
// its file shrinks back to about the reset size instead of keeping its
// largest size on disk.
TEST_F(SqliteWalBoundTest, TheLogFileShrinksOnceALongReadEnds) {
  open_writer(0ms);
  auto reader = db::connect(config_);
  reader->begin(db::TxMode::Read);
  reader->query("SELECT max(id) AS id FROM filler");
  EXPECT_GT(commit(100), 4 * kResetBytes);
  reader->commit();
  commit(3 * kResetFrames / kRowsPerCommit);
  EXPECT_LT(wal_size(), 2 * kResetBytes);
}

}  // namespace
}  // namespace tavrin
