#include "db/pool.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace tavrin::db {

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() noexcept {
  if (pool_ && conn_) pool_->release(std::move(conn_));
  pool_.reset();
}

Pool::Pool(ConnectConfig config, PoolOptions options) : config_(std::move(config)), options_(options) {
  config_.connect_timeout = options_.connect_timeout;
  if (options_.max_connections == 0) options_.max_connections = 1;
  options_.min_connections = std::min(options_.min_connections, options_.max_connections);
}

std::shared_ptr<Pool> Pool::create(ConnectConfig config, PoolOptions options) {
  if (config.backend == Backend::Sqlite && config.sqlite_memory) {
    // One in-memory database for the whole pool: a named memdb database
    // lives while any connection to it is open.
    static std::atomic<std::uint64_t> counter{0};
    config.sqlite_path = fmt::format("file:/tavrin-{}-{}?vfs=memdb", ::getpid(), counter++);
  }
  std::shared_ptr<Pool> pool(new Pool(std::move(config), options));
  if (pool->config_.backend == Backend::Sqlite && pool->config_.sqlite_memory)
    pool->memory_anchor_ = pool->open_connection();
  return pool;
}

std::shared_ptr<Pool> Pool::companion(PoolOptions options, std::chrono::milliseconds io_timeout,
                                      bool reads_yield) const {
  ConnectConfig config = config_;
  config.io_timeout = std::min(config.io_timeout, io_timeout);
  config.sqlite_reads_yield = reads_yield;
  // Built directly: create() would name a new in-memory database. This
  // pool's anchor keeps that database alive, and so do the companion's
  // connections while they are open.
  return std::shared_ptr<Pool>(new Pool(std::move(config), options));
}

Pool::~Pool() {
  if (abandoned_) return;
  idle_.clear();
}

std::unique_ptr<Connection> Pool::open_connection() { return connect(config_); }

bool Pool::expired(const Idle& idle, std::chrono::steady_clock::time_point now) const {
  // In-memory connections never expire: the data lives only while one is open.
  if (config_.sqlite_memory) return false;
  if (options_.idle_timeout && now - idle.since >= *options_.idle_timeout) return true;
  if (options_.max_lifetime && now - idle.conn->created_at() >= *options_.max_lifetime) return true;
  return false;
}

PooledConnection Pool::acquire() {
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) throw DbError(ErrorKind::PoolClosed, "attempted to acquire a connection on a closed pool");
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      if (!expired(idle, now) && idle.conn->looks_alive())
        return PooledConnection(shared_from_this(), std::move(idle.conn));
      --open_;
      // Closing may take a round trip: not under the lock.
      lock.unlock();
      idle.conn.reset();
      lock.lock();
    }
    if (open_ < options_.max_connections) {
      ++open_;
      lock.unlock();
      try {
        return PooledConnection(shared_from_this(), open_connection());
      } catch (...) {
        lock.lock();
        --open_;
        available_.notify_one();
        throw;
      }
    }
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_ >= options_.max_connections) {
      throw DbError(ErrorKind::PoolTimeout, "pool timed out while waiting for an open connection");
    }
  }
}

void Pool::warm_up() {
  std::vector<PooledConnection> held;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || open_ >= options_.min_connections || idle_.size() > held.size()) break;
    }
    held.push_back(acquire());
  }
}

void Pool::release(std::unique_ptr<Connection> conn) noexcept {
  if (abandoned_) {
    conn->abandon();
    (void)conn.release();
    return;
  }
  std::unique_lock lock(mutex_);
  // A connection left inside a transaction or broken is not reused.
  if (closed_ || conn->broken() || conn->in_transaction()) {
    --open_;
    lock.unlock();
    available_.notify_all();
    conn.reset();
    return;
  }
  idle_.push_back(Idle{std::move(conn), std::chrono::steady_clock::now()});
  lock.unlock();
  available_.notify_one();
}

void Pool::close(std::chrono::milliseconds wait) {
  std::deque<Idle> to_close;
  {
    std::unique_lock lock(mutex_);
    if (abandoned_) return;
    closed_ = true;
    available_.wait_for(lock, wait, [&] { return open_ == idle_.size(); });
    open_ -= idle_.size();
    to_close.swap(idle_);
  }
  available_.notify_all();
  to_close.clear();
  memory_anchor_.reset();
}

bool Pool::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Pool::abandon() noexcept {
  // The mutex may have been held by a thread that does not exist in this
  // process; the pool is never locked again here.
  abandoned_ = true;
  closed_ = true;
  for (auto& idle : idle_) {
    idle.conn->abandon();
    (void)idle.conn.release();
  }
  idle_.clear();
  if (memory_anchor_) {
    memory_anchor_->abandon();
    (void)memory_anchor_.release();
  }
}

std::size_t Pool::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace tavrin::db
