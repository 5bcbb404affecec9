// A thread-safe connection pool.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "db/connection.hpp"

namespace tavrin::db {

struct PoolOptions {
  std::size_t min_connections = 0;
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::optional<std::chrono::milliseconds> idle_timeout{std::chrono::minutes(10)};
  std::optional<std::chrono::milliseconds> max_lifetime{std::chrono::minutes(30)};
};

class Pool;

// A borrowed connection; goes back to its pool when destroyed.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  Connection& get() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }

 private:
  void give_back() noexcept;
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  using Connector = std::unique_ptr<Connection> (*)(const ConnectConfig&);

  static std::shared_ptr<Pool> create(ConnectConfig config, PoolOptions options);
  ~Pool();

  // A pool of its own on this pool's database (the same in-memory SQLite
  // database too) with its own options, whose statements wait on a silent
  // server at most `io_timeout` (never longer than this pool's), and whose
  // SQLite reads give way to the log's start-over when `reads_yield`.
  std::shared_ptr<Pool> companion(PoolOptions options, std::chrono::milliseconds io_timeout,
                                  bool reads_yield = false) const;

  Backend backend() const noexcept { return config_.backend; }
  const PoolOptions& options() const noexcept { return options_; }

  // Waits up to the acquire timeout; throws DbError(PoolTimeout), DbError(PoolClosed)
  // or the connect failure.
  PooledConnection acquire();
  // Opens connections until `min_connections` are open.
  void warm_up();

  // Refuses further acquires, waits up to `wait` for borrowed connections to
  // come back, then closes every connection it holds.
  void close(std::chrono::milliseconds wait);
  bool closed() const;

  // After fork(): leaks every connection without closing it at protocol level
  // and refuses further use.
  void abandon() noexcept;

  std::size_t size() const;       // open connections, idle or borrowed
  std::size_t idle_count() const;

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };

  Pool(ConnectConfig config, PoolOptions options);
  void release(std::unique_ptr<Connection> conn) noexcept;
  bool expired(const Idle& idle, std::chrono::steady_clock::time_point now) const;
  std::unique_ptr<Connection> open_connection();

  ConnectConfig config_;
  PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<Idle> idle_;
  std::size_t open_ = 0;  // idle + borrowed + being opened
  bool closed_ = false;
  std::atomic<bool> abandoned_{false};
  // Keeps a shared in-memory SQLite database alive while the pool lives.
  std::unique_ptr<Connection> memory_anchor_;
};

}  // namespace tavrin::db
