// Lets a SQLite file's write-ahead log start over while the dashboard reads
// it without pause. The log can start over only once no read needs its
// frames, and a read that begins while it is still being copied back needs
// them too: reads that overlap without a gap (several pages at once, or one
// slow page) never leave that moment, however long the writer waits. So
// while a start-over is due, the reads of connections that give way (the
// dashboard's) wait a moment before they begin; the ones under way end, and
// the next commit starts the log over. The jobs' own reads never wait, and
// the writer never waits for the dashboard's.
//
// A writer in another process cannot tell this one's gate; the log's file
// does: it is cut back to the bound at the first commit after the log started
// over, so a file past the bound means a start-over is overdue, and the reads
// that give way wait for the file to shrink as they do for this process's
// writer.
//
// Its lock is taken only inside a call into SQLite, which a fork waits out,
// and a forked child's connections get gates of their own, whatever state
// the parent's were in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace tavrin::db {

class SqliteWalGate {
 public:
  using Clock = std::chrono::steady_clock;

  // This process's gate for the file `db`'s main database is in; nullptr
  // for a database without a file of its own (in memory).
  static std::shared_ptr<SqliteWalGate> of(sqlite3* db);

  explicit SqliteWalGate(std::string log_path);

  // How a connection that gives way reads: a log of `reset_frames` frames of
  // `frame_bytes` each is due to start over, and a read waits at most
  // `read_wait` for it.
  struct Yield {
    int reset_frames;
    std::int64_t frame_bytes;
    std::chrono::milliseconds read_wait;
  };

  // One read transaction of a connection that gives way, counted from
  // before its first statement to its end; waits first while a start-over
  // is due, at most until that start-over's deadline or `read_wait`.
  class Read {
   public:
    Read(SqliteWalGate& gate, const Yield& yield);
    ~Read();
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

   private:
    SqliteWalGate& gate_;
  };

  // Reset waits for the readers until a deadline; TryReset tries once
  // without waiting, and its outcome changes nothing here.
  enum class Step { None, Passive, Reset, TryReset };

  // What a commit that left the log `frames` long is to do next. Once the log
  // is `reset_frames` long, new counted reads wait up to `read_wait` for the
  // ones under way to end; the first commit after they did gets Reset: it
  // starts the log over until the returned deadline (`reset_wait` on), and
  // then tells reset_ended(); every other commit past `reset_frames` gets
  // TryReset, so that the gaps readers leave meanwhile are used. `own_reads`
  // is how many of the counted reads are the committing connection's own (it
  // is not reading now).
  struct Next {
    Step step;
    Clock::time_point deadline;
  };
  Next after_commit(int frames, int reset_frames, std::chrono::milliseconds read_wait,
                    std::chrono::milliseconds reset_wait, int own_reads);
  void reset_ended(bool restarted, int frames, int reset_frames);

 private:
  void open_up(int next_reset_at);
  // Frames in the log's file, whichever process wrote them.
  int log_file_frames(std::int64_t frame_bytes) const;

  const std::string log_path_;

  std::mutex mutex_;
  std::condition_variable opened_;
  int reads_ = 0;          // counted reads under way
  bool due_ = false;       // new counted reads wait until `until_`
  bool resetting_ = false;
  Clock::time_point until_;
  int next_reset_at_ = 0;  // 0: at the committing connection's reset size
  int last_frames_ = 0;
  int log_wait_from_ = 0;  // reads wait on the log's file once it is this long
};

}  // namespace tavrin::db
