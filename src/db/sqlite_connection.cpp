#include "db/sqlite_connection.hpp"

#include <cctype>
#include <optional>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/fork_gate.hpp"
#include "db/sqlite_wal_bound.hpp"
#include "db/sqlite_wal_gate.hpp"
#include "db/statement_cache.hpp"
#include "db/statement_log.hpp"
#include "utils/retry.hpp"

namespace tavrin::db {
namespace {

// Unique and primary-key violations are matched on the full extended code, so other constraint
// failures such as NOT NULL or foreign key stay Other.
ErrorKind kind_of(int extended_code, std::string_view message) {
  switch (extended_code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return ErrorKind::UniqueViolation;
    default: break;
  }
  // The low byte of an extended code is its primary code, so every SQLITE_BUSY_* or
  // SQLITE_LOCKED_* variant maps to LockTimeout.
  switch (extended_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorKind::LockTimeout;
    case SQLITE_ERROR:
      // SQLite has no distinct code for these; its wording is stable.
      if (message.starts_with("no such table")) return ErrorKind::UndefinedTable;
      if (message.find("already exists") != std::string_view::npos) return ErrorKind::AlreadyExists;
      return ErrorKind::Other;
    default: return ErrorKind::Other;
  }
}

// Each page in the write-ahead log comes with a header of this size.
constexpr std::int64_t kWalFrameHeaderBytes = 24;

// Carries no destructor: the cached statement is finalized explicitly, on eviction in prepare or
// in the connection's destructor.
struct StmtHandle {
  sqlite3_stmt* stmt = nullptr;
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}

  // An abandoned connection has a null db_ and leaves the handle and statements alone; otherwise
  // every cached statement is finalized before the handle is closed.
  ~SqliteConnection() override {
    if (!db_) return;
    LibraryCall call;
    statements_.for_each([](StmtHandle& h) { sqlite3_finalize(h.stmt); });
    sqlite3_close_v2(db_);
  }

  Backend backend() const noexcept override { return Backend::Sqlite; }

  // Destructors run in reverse order, so Reset clears the statement before TracTracker inspects
  // the transaction state, on success and on throw alike. All rows share one Columns object.
  Rows query(std::string_view sql, const Params& params) override {
    LibraryCall call(transaction_pass_.has_value());
    give_way_to_log_reset();
    TransactionTracker tracker{*this};
    sqlite3_stmt* stmt = bind(sql, params);
    Reset reset{stmt};
    const int n = sqlite3_column_count(stmt);
    auto columns = std::make_shared<Columns>();
    for (int i = 0; i < n; ++i) columns->names.emplace_back(sqlite3_column_name(stmt, i));
    Rows rows;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(rc);
      std::vector<Value> cells;
      cells.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) cells.push_back(read_cell(stmt, i));
      rows.emplace_back(columns, std::move(cells));
    }
    return rows;
  }

  // Any rows the statement yields are stepped through and discarded. The counts are the
  // connection's values as sqlite3_changes64 and sqlite3_last_insert_rowid report them after the
  // step.
  ExecResult execute(std::string_view sql, const Params& params) override {
    LibraryCall call(transaction_pass_.has_value());
    give_way_to_log_reset();
    TransactionTracker tracker{*this};
    sqlite3_stmt* stmt = bind(sql, params);
    Reset reset{stmt};
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc);
    return ExecResult{static_cast<std::uint64_t>(sqlite3_changes64(db_)), sqlite3_last_insert_rowid(db_)};
  }

  void ping() override { execute("SELECT 1", {}); }
  bool broken() const noexcept override { return !db_; }
  bool looks_alive() noexcept override { return db_ != nullptr; }

  // A file's connections share its gate; reading ones give way on it when
  // told to, writing ones keep its log bounded.
  void join_wal_gate(const ConnectConfig& config) {
    // A database without a file gets no gate, and then neither yielding nor bounding is set up.
    // With 4096-byte pages, a frame takes 4096 + 24 = 4120 bytes. A read-only connection never
    // commits, so it takes no bound.
    wal_gate_ = SqliteWalGate::of(db_);
    if (!wal_gate_) return;
    if (config.sqlite_reads_yield) {
      const std::int64_t page_size = query_one("PRAGMA page_size")->get_i64("page_size");
      yield_.emplace(SqliteWalGate::Yield{config.sqlite_wal_reset_frames, page_size + kWalFrameHeaderBytes,
                                          config.sqlite_wal_reset_read_wait});
    }
    if (!config.sqlite_read_only)
      wal_bound_.emplace(db_, wal_gate_, config.sqlite_wal_reset_frames, config.sqlite_wal_reset_read_wait,
                         config.sqlite_wal_reset_wait, config.sqlite_busy_timeout, yield_.has_value());
  }

  // Only the pointers are dropped; nothing is finalized or closed, so broken() reports true and
  // bind refuses further calls.
  void abandon() noexcept override {
    // The child must not touch the parent's file handles and locks.
    db_ = nullptr;
    statements_.clear();
  }

 private:
  // After every call, whatever its outcome: a connection inside a transaction
  // holds a pass of the fork gate until the transaction ends, and its read
  // stays counted by the log's gate.
  struct TransactionTracker {
    SqliteConnection& conn;
    // An autocommit value of 0 means an explicit transaction is open. The pass is taken on the
    // first call that leaves a transaction open and is dropped on the first call that finds it
    // closed; the gate read is dropped at that same point.
    ~TransactionTracker() {
      const bool open = conn.db_ && sqlite3_get_autocommit(conn.db_) == 0;
      if (open && !conn.transaction_pass_) conn.transaction_pass_.emplace();
      if (!open && conn.transaction_pass_) conn.transaction_pass_.reset();
      if (!open) conn.read_.reset();
    }
  };

  // Before a statement that begins a read transaction.
  void give_way_to_log_reset() {
    // Only a connection that gives way takes a read, and only when it holds none, so one read
    // spans every statement of a transaction. The Read constructor may block for up to read_wait.
    if (yield_ && !read_) read_.emplace(*wal_gate_, *yield_);
  }

  struct Reset {
    sqlite3_stmt* stmt;
    // Strings are bound SQLITE_STATIC and point into the caller's params, so the bindings are
    // cleared before the statement goes back into the cache.
    ~Reset() {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  };

  // The statement is logged before the abandon check. The bound count must equal the parameter
  // count exactly; for example, SQL with two placeholders and one param throws. Indexes for
  // parameters start at 1.
  sqlite3_stmt* bind(std::string_view sql, const Params& params) {
    log_statement(sql, params);
    if (!db_) throw DbError(ErrorKind::ConnectionLost, "connection was abandoned");
    StmtHandle* handle = statements_.find(sql);
    if (!handle) handle = &prepare(sql);
    sqlite3_stmt* stmt = handle->stmt;
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size()))
      throw DbError(ErrorKind::Other, fmt::format("statement expects {} bound values, got {}",
                                                  sqlite3_bind_parameter_count(stmt), params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int idx = static_cast<int>(i) + 1;
      const int rc = std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>) {
              return sqlite3_bind_null(stmt, idx);
            } else if constexpr (std::is_same_v<T, bool>) {
              return sqlite3_bind_int(stmt, idx, x ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              return sqlite3_bind_int64(stmt, idx, x);
            } else if constexpr (std::is_same_v<T, double>) {
              return sqlite3_bind_double(stmt, idx, x);
            } else if constexpr (std::is_same_v<T, std::string>) {
              return sqlite3_bind_text64(stmt, idx, x.data(), x.size(), SQLITE_STATIC, SQLITE_UTF8);
            } else {
              // The formatted text is a local temporary, so SQLITE_TRANSIENT makes SQLite copy it
              // before it is destroyed.
              const std::string text = format_timestamp(x);
              return sqlite3_bind_text64(stmt, idx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
          },
          params[i]);
      // Reset does not exist yet at this point, so the bindings made earlier in the loop are
      // cleared here.
      if (rc != SQLITE_OK) {
        sqlite3_clear_bindings(stmt);
        fail(rc);
      }
    }
    return stmt;
  }

  // SQL that is empty or holds only comments prepares successfully with a null statement. The scan
  // of the tail accepts "SELECT 1; " but rejects "SELECT 1; SELECT 2". An insert that evicts an
  // older entry finalizes it, and the result is looked up again so the reference points into the
  // cache.
  StmtHandle& prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, &tail);
    if (rc != SQLITE_OK) fail(rc);
    if (!stmt) throw DbError(ErrorKind::Other, "empty statement");
    // Only one statement per call: a second would silently not run.
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
      if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
        sqlite3_finalize(stmt);
        throw DbError(ErrorKind::Other, "more than one statement in one call");
      }
    }
    if (auto evicted = statements_.insert(std::string(sql), StmtHandle{stmt})) sqlite3_finalize(evicted->stmt);
    return *statements_.find(sql);
  }

  // BLOB and TEXT both fall to the default branch; the text is fetched before the byte count, and
  // that count keeps embedded NULs. A null pointer, as for an empty blob, gives an empty string.
  static Value read_cell(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL: return Null{};
      case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
      case SQLITE_FLOAT: return sqlite3_column_double(stmt, i);
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      }
    }
  }

  [[noreturn]] void fail(int rc) {
    const int extended = sqlite3_extended_errcode(db_);
    std::string message = sqlite3_errmsg(db_);
    // When no extended code is set, the rc from the failing call is used.
    const ErrorKind kind = kind_of(extended ? extended : rc, message);
    throw DbError(kind, std::move(message), std::to_string(extended));
  }

  sqlite3* db_;
  StatementCache<StmtHandle> statements_;
  std::optional<TransactionPass> transaction_pass_;
  std::shared_ptr<SqliteWalGate> wal_gate_;
  std::optional<SqliteWalGate::Yield> yield_;
  std::optional<SqliteWalGate::Read> read_;
  std::optional<SqliteWalBound> wal_bound_;
};

// Switching to WAL needs an exclusive lock and does not wait for it, so
// connections opened together on a new file retry until one has switched.
void enable_wal(Connection& conn, std::chrono::milliseconds patience) {
  // There is no attempt limit; only LockTimeout before the deadline is retried, and any other
  // error, or a LockTimeout after the deadline, propagates.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const utils::RetryPolicy<DbError> policy{
      .attempts = std::nullopt,
      .pause = [](int) { return utils::RetryPause(5); },
      .retryable =
          [deadline](const DbError& e) {
            return e.kind() == ErrorKind::LockTimeout && std::chrono::steady_clock::now() < deadline;
          },
  };
  utils::retry(policy, [&] {
    // The mode is read first, so a connection that finds another has already switched needs no
    // exclusive lock.
    if (conn.query_one("PRAGMA journal_mode")->get_string("journal_mode") == "wal") return;
    conn.query("PRAGMA journal_mode = WAL");
  });
}

}  // namespace

bool disable_sqlite_memory_statistics() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }

std::unique_ptr<Connection> connect_sqlite(const ConnectConfig& config) {
  // NOMUTEX leaves serialization of this handle to the caller. CREATE is added only when asked for
  // or for an in-memory database.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (config.sqlite_read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (config.sqlite_create || config.sqlite_memory) flags |= SQLITE_OPEN_CREATE;
  }
  LibraryCall call;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(config.sqlite_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Opening can fail while still returning a handle; its message is preferred, and closing a
    // null handle does nothing.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DbError(ErrorKind::ConnectFailed, fmt::format("{}: {}", message, config.sqlite_path));
  }
  auto conn = std::make_unique<SqliteConnection>(db);
  // A double-quoted name that is no column must fail, not turn into a string literal.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_busy_timeout(db, static_cast<int>(config.sqlite_busy_timeout.count()));
  Connection& base = *conn;
  base.execute("PRAGMA foreign_keys = ON");
  if (!config.sqlite_memory && !config.sqlite_read_only) {
    enable_wal(base, config.sqlite_busy_timeout);
    // A log that started over is cut back to its bound at the next commit
    // instead of keeping its largest size on disk.
    const std::int64_t page_size = base.query_one("PRAGMA page_size")->get_i64("page_size");
    // For example, 1000 reset frames with 4096-byte pages give a limit of 1000 × 4120 = 4,120,000
    // bytes.
    base.execute(fmt::format("PRAGMA journal_size_limit = {}",
                             config.sqlite_wal_reset_frames * (page_size + kWalFrameHeaderBytes)));
  }
  if (!config.sqlite_memory) conn->join_wal_gate(config);
  return conn;
}

}  // namespace tavrin::db
