/*
 * Runs SQL over MariaDB Connector/C as prepared statements behind the Connection interface. Each
 * query or execute goes through run(), which logs the statement, refuses a lost connection, checks
 * its packet size against the server's limit, takes a cached or one-off prepared statement, binds
 * the values and executes. query() then binds typed result buffers and turns each fetched row into
 * Values. Library errors become DbError through kind_of_errno, and a connection-lost kind sets
 * broken_, after which later statements are refused without being sent. connect_mysql sets
 * timeouts, character set, session setup and TLS before connecting, all while holding a fork-gate
 * pass.
 */
#include "db/mysql_connection.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>

#include "db/fork_gate.hpp"
#include "db/mysql_packet.hpp"
#include "db/statement_cache.hpp"
#include "db/statement_log.hpp"

namespace tavrin::db {
namespace {

// Client-side CR_ codes and server ER_ codes arrive through the same errno, so one switch maps
// both; every code not listed becomes Other.
ErrorKind kind_of_errno(unsigned code) {
  switch (code) {
    case ER_DUP_ENTRY:
    case ER_DUP_ENTRY_WITH_KEY_NAME:
    case ER_DUP_KEY: return ErrorKind::UniqueViolation;
    case ER_LOCK_DEADLOCK: return ErrorKind::DeadlockOrSerialization;
    case ER_LOCK_WAIT_TIMEOUT: return ErrorKind::LockTimeout;
    case ER_NO_SUCH_TABLE: return ErrorKind::UndefinedTable;
    case ER_DUP_KEYNAME:
    case ER_TABLE_EXISTS_ERROR: return ErrorKind::AlreadyExists;
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case ER_SERVER_SHUTDOWN:
    case ER_CONNECTION_KILLED:
    case 4031:  // the server closed an idle client
      return ErrorKind::ConnectionLost;
    default: return ErrorKind::Other;
  }
}

MYSQL_TIME to_mysql_time(Timestamp ts) {
  using namespace std::chrono;
  // floor, not truncation, so an instant before 1970 still gets the day that starts before it and
  // a non-negative time of day; one microsecond before midnight gives hour 23, minute 59, second
  // 59 and second_part 999999.
  const auto day = floor<days>(ts);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{ts - day};
  MYSQL_TIME t{};
  t.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  t.month = static_cast<unsigned>(ymd.month());
  t.day = static_cast<unsigned>(ymd.day());
  t.hour = static_cast<unsigned>(tod.hours().count());
  t.minute = static_cast<unsigned>(tod.minutes().count());
  t.second = static_cast<unsigned>(tod.seconds().count());
  t.second_part = static_cast<unsigned long>(tod.subseconds().count());
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

// Rebuilds the instant field by field, with second_part taken as microseconds, the unit
// to_mysql_time writes.
Timestamp from_mysql_time(const MYSQL_TIME& t) {
  using namespace std::chrono;
  const year_month_day ymd{year{static_cast<int>(t.year)}, month{t.month}, day{t.day}};
  return Timestamp{sys_days{ymd} + hours{t.hour} + minutes{t.minute} + seconds{t.second} +
                   microseconds{t.second_part}};
}

// Every integer-like column, BIT and YEAR among them, is fetched into a 64-bit signed buffer.
bool is_integer_type(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_BIT: return true;
    default: return false;
  }
}

bool is_datetime_type(enum_field_types type) {
  return type == MYSQL_TYPE_DATETIME || type == MYSQL_TYPE_TIMESTAMP || type == MYSQL_TYPE_DATE;
}

// One prepared statement with its result metadata.
struct Prepared {
  MYSQL_STMT* stmt = nullptr;
};

// Result buffers of one row, typed by the column's kind.
struct ResultBuffers {
  enum class Kind { Integer, Double, DateTime, Text };
  std::vector<MYSQL_BIND> binds;
  std::vector<Kind> kinds;
  std::vector<long long> ints;
  std::vector<double> doubles;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> errors;

  // Every vector is sized to the column count before any address is taken, so the pointers stored
  // in binds stay valid; resizing one afterwards would leave binds pointing at freed memory.
  explicit ResultBuffers(MYSQL_RES* meta) {
    const unsigned n = mysql_num_fields(meta);
    binds.assign(n, MYSQL_BIND{});
    kinds.resize(n);
    ints.resize(n);
    doubles.resize(n);
    times.resize(n);
    lengths.resize(n);
    nulls.resize(n);
    errors.resize(n);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      b.is_null = &nulls[i];
      b.length = &lengths[i];
      b.error = &errors[i];
      const enum_field_types type = fields[i].type;
      if (is_integer_type(type)) {
        kinds[i] = Kind::Integer;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
      } else if (type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE) {
        kinds[i] = Kind::Double;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
      } else if (is_datetime_type(type)) {
        kinds[i] = Kind::DateTime;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &times[i];
      } else {
        // Text is fetched with a zero-length buffer, then read whole per column.
        kinds[i] = Kind::Text;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = nullptr;
        b.buffer_length = 0;
      }
    }
  }
};

class MySqlConnection final : public Connection {
 public:
  explicit MySqlConnection(MYSQL* mysql) : mysql_(mysql) {}

  // An abandoned connection has no handle left, so neither its statements nor the session are
  // closed here.
  ~MySqlConnection() override {
    if (!mysql_) return;
    statements_.for_each([](Prepared& p) { mysql_stmt_close(p.stmt); });
    mysql_close(mysql_);
  }

  Backend backend() const noexcept override { return Backend::MySql; }

  Rows query(std::string_view sql, const Params& params) override {
    const Lease lease = run(sql, params);
    MYSQL_STMT* stmt = lease.stmt;
    Rows rows;
    // No metadata means the statement returns no result set, and the result is empty.
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta) return rows;
    auto columns = std::make_shared<Columns>();
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    // Names are copied into strings because meta is freed below; all rows share this one Columns.
    for (unsigned i = 0; i < n; ++i) columns->names.emplace_back(fields[i].name, fields[i].name_length);
    ResultBuffers buffers(meta);
    // ResultBuffers reads the field types only in its constructor, so meta is no longer needed
    // once it is built.
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(stmt, buffers.binds.data())) fail_stmt(stmt, sql);
    // The whole result is stored client-side first, which makes mysql_stmt_num_rows valid for the
    // reserve below.
    if (mysql_stmt_store_result(stmt)) fail_stmt(stmt, sql);
    rows.reserve(mysql_stmt_num_rows(stmt));
    for (;;) {
      const int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      // Only 1 is an error; any other code, such as MYSQL_DATA_TRUNCATED that the zero-length text
      // buffers can report, falls through and read_cell fetches those columns whole.
      if (rc == 1) fail_stmt(stmt, sql);
      std::vector<Value> cells;
      cells.reserve(n);
      for (unsigned i = 0; i < n; ++i) cells.push_back(read_cell(stmt, buffers, i, sql));
      rows.emplace_back(columns, std::move(cells));
    }
    mysql_stmt_free_result(stmt);
    return rows;
  }

  ExecResult execute(std::string_view sql, const Params& params) override {
    const Lease lease = run(sql, params);
    MYSQL_STMT* stmt = lease.stmt;
    ExecResult out;
    const my_ulonglong affected = mysql_stmt_affected_rows(stmt);
    // The library reports (my_ulonglong)-1 when it has no count; that becomes 0.
    out.rows_affected = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    out.last_insert_id = static_cast<std::int64_t>(mysql_stmt_insert_id(stmt));
    // A statement that returns rows must be drained before the next one.
    mysql_stmt_free_result(stmt);
    return out;
  }

  void ping() override {
    if (!mysql_) throw DbError(ErrorKind::ConnectionLost, "connection was abandoned");
    if (mysql_ping(mysql_)) fail_conn();
  }

  bool broken() const noexcept override { return broken_ || !mysql_; }

  bool looks_alive() noexcept override {
    if (broken()) return false;
    // The server sends nothing to an idle client unless it is closing it.
    pollfd pfd{static_cast<int>(mysql_get_socket(mysql_)), POLLIN, 0};
    // A zero timeout makes this a check, not a wait: readable data, a hangup or a poll error all
    // count as the server closing, and broken_ then stays set.
    if (::poll(&pfd, 1, 0) != 0) broken_ = true;
    return !broken_;
  }

  void abandon() noexcept override {
    // mysql_close would send COM_QUIT and end the parent's session.
    mysql_ = nullptr;
    statements_.clear();
    broken_ = true;
  }

 protected:
  // As text, in one round trip: once it is sent, a lost connection leaves it
  // unknown whether the transaction committed.
  void commit_statement() override {
    log_statement("COMMIT", {});
    refuse_if_lost();
    if (mysql_real_query(mysql_, "COMMIT", 6) == 0) return;
    // The errno is read before fail_conn, which always throws; only the two lost-during-the-query
    // codes turn into CommitUnanswered, and any other failure is rethrown as fail_conn built it,
    // with broken_ already updated.
    const unsigned code = mysql_errno(mysql_);
    try {
      fail_conn();
    } catch (const DbError& error) {
      if (code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED) throw unanswered_commit(error);
      throw;
    }
  }

 private:
  // A connection that was lost takes no further statement: none is sent.
  void refuse_if_lost() const {
    if (!mysql_) throw DbError(ErrorKind::ConnectionLost, "connection was abandoned");
    if (broken_) throw DbError(ErrorKind::ConnectionLost, "connection was lost");
  }

  // The statement of one call: cached, or a one-off closed when the call ends.
  struct Lease {
    MYSQL_STMT* stmt = nullptr;
    bool one_off = false;
    Lease(MYSQL_STMT* s, bool o) : stmt(s), one_off(o) {}
    // Moving clears one_off in the source, so only one lease closes a one-off statement; a cached
    // statement is never closed by a lease.
    Lease(Lease&& other) noexcept : stmt(other.stmt), one_off(std::exchange(other.one_off, false)) {}
    ~Lease() {
      if (one_off) mysql_stmt_close(stmt);
    }
  };

  // The returned lease must outlive the caller's use of stmt, since a one-off is closed when the
  // lease is destroyed.
  Lease run(std::string_view sql, const Params& params) {
    log_statement(sql, params);
    refuse_if_lost();
    // Checked before preparing, so a statement too large for the server never reaches it.
    require_packet_fits(statement_packet_bytes(sql, params));
    // A statement with more bound values than kMaxCachedBoundValues is prepared for this call only
    // and never enters the cache.
    const bool one_off = params.size() > kMaxCachedBoundValues;
    Prepared* prepared = one_off ? nullptr : statements_.find(sql);
    Lease lease(one_off ? prepare_statement(sql) : (prepared ? prepared->stmt : prepare(sql).stmt), one_off);
    MYSQL_STMT* stmt = lease.stmt;
    if (mysql_stmt_param_count(stmt) != params.size())
      throw DbError(ErrorKind::Other, fmt::format("statement expects {} bound values, got {}",
                                                  mysql_stmt_param_count(stmt), params.size()));
    // These buffers and the values in params are what the binds point at; both stay alive until
    // mysql_stmt_execute below has read them.
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<MYSQL_TIME> times(params.size());
    std::vector<char> bools(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>) {
              b.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, bool>) {
              bools[i] = x ? 1 : 0;
              b.buffer_type = MYSQL_TYPE_TINY;
              b.buffer = &bools[i];
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              // Integers, doubles and strings are bound in place from params, without a copy;
              // const_cast only fits the field's non-const pointer type.
              b.buffer = const_cast<std::int64_t*>(&x);
            } else if constexpr (std::is_same_v<T, double>) {
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = const_cast<double*>(&x);
            } else if constexpr (std::is_same_v<T, std::string>) {
              b.buffer_type = MYSQL_TYPE_STRING;
              b.buffer = const_cast<char*>(x.data());
              lengths[i] = static_cast<unsigned long>(x.size());
              b.buffer_length = lengths[i];
              b.length = &lengths[i];
            } else {
              times[i] = to_mysql_time(x);
              b.buffer_type = MYSQL_TYPE_DATETIME;
              b.buffer = &times[i];
            }
          },
          params[i]);
    }
    // Binding is skipped when there are no values; a failure in binding or executing throws
    // through fail_stmt, and the lease's destructor then closes a one-off.
    if (!params.empty() && mysql_stmt_bind_param(stmt, binds.data())) fail_stmt(stmt, sql);
    if (mysql_stmt_execute(stmt)) fail_stmt(stmt, sql);
    return lease;
  }

  // The server drops the connection of a packet above its max_allowed_packet,
  // and the client then reports that error or "Server has gone away" by
  // chance: a statement that cannot fit is refused before it is sent. The
  // limit is read once per connection, when a statement first needs it.
  void require_packet_fits(std::size_t bytes) {
    // Statements under 1024 bytes never ask the server; the SELECT below is far smaller than that,
    // so its own run() returns at this check and does not recurse.
    if (bytes < kSmallestMaxAllowedPacket) return;
    if (!max_allowed_packet_) {
      const auto row = query_one("SELECT @@max_allowed_packet AS max_allowed_packet");
      // No answer leaves the decision to the server.
      max_allowed_packet_ = row ? static_cast<std::size_t>(row->get_i64("max_allowed_packet")) : SIZE_MAX;
    }
    // The server refuses a packet of the limit's own size too.
    if (bytes < *max_allowed_packet_) return;
    throw DbError(ErrorKind::Other,
                  fmt::format("Statement of {} bytes does not fit the server's max_allowed_packet ({} bytes)",
                              bytes, *max_allowed_packet_),
                  std::to_string(ER_NET_PACKET_TOO_LARGE));
  }

  MYSQL_STMT* prepare_statement(std::string_view sql) {
    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (!stmt) fail_conn();
    if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size()))) {
      // The error is taken before closing, since closing frees the statement's error text.
      DbError error = stmt_error(stmt);
      mysql_stmt_close(stmt);
      throw error;
    }
    return stmt;
  }

  Prepared& prepare(std::string_view sql) {
    MYSQL_STMT* stmt = prepare_statement(sql);
    // insert may hand back a statement it evicted to make room; that one is closed, and the new
    // entry is looked up again to return a reference to it.
    if (auto evicted = statements_.insert(std::string(sql), Prepared{stmt}))
      mysql_stmt_close(evicted->stmt);
    return *statements_.find(sql);
  }

  Value read_cell(MYSQL_STMT* stmt, ResultBuffers& buf, unsigned i, std::string_view sql) {
    if (buf.nulls[i]) return Null{};
    switch (buf.kinds[i]) {
      case ResultBuffers::Kind::Integer: return static_cast<std::int64_t>(buf.ints[i]);
      case ResultBuffers::Kind::Double: return buf.doubles[i];
      case ResultBuffers::Kind::DateTime: return from_mysql_time(buf.times[i]);
      case ResultBuffers::Kind::Text: break;
    }
    // lengths[i] holds the column's full length after the row fetch even though nothing was
    // copied, so the string is sized to it and filled by fetch_column from offset 0; an empty
    // value needs no second call.
    std::string text(buf.lengths[i], '\0');
    if (!text.empty()) {
      MYSQL_BIND b{};
      unsigned long length = 0;
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = text.data();
      b.buffer_length = static_cast<unsigned long>(text.size());
      b.length = &length;
      if (mysql_stmt_fetch_column(stmt, &b, i, 0)) fail_stmt(stmt, sql);
    }
    return text;
  }

  DbError stmt_error(MYSQL_STMT* stmt) {
    const unsigned code = mysql_stmt_errno(stmt);
    const ErrorKind kind = kind_of_errno(code);
    // broken_ is set here so every later statement is refused before being sent.
    if (kind == ErrorKind::ConnectionLost) broken_ = true;
    return DbError(kind, mysql_stmt_error(stmt), std::to_string(code));
  }

  [[noreturn]] void fail_stmt(MYSQL_STMT* stmt, std::string_view sql) {
    DbError error = stmt_error(stmt);
    // A statement left mid-protocol is not reused; a one-off is closed by its lease.
    mysql_stmt_reset(stmt);
    if (error.kind() == ErrorKind::ConnectionLost) {
      if (Prepared* cached = statements_.find(sql); cached && cached->stmt == stmt) {
        statements_.erase(sql);
        mysql_stmt_close(stmt);
      }
    }
    throw error;
  }

  [[noreturn]] void fail_conn() {
    const unsigned code = mysql_errno(mysql_);
    ErrorKind kind = kind_of_errno(code);
    // A connection-level call that fails with an unmapped code is taken as a lost connection;
    // broken_, once set, is never cleared.
    if (kind == ErrorKind::Other) kind = ErrorKind::ConnectionLost;
    broken_ = broken_ || kind == ErrorKind::ConnectionLost;
    throw DbError(kind, mysql_error(mysql_), std::to_string(code));
  }

  MYSQL* mysql_;
  bool broken_ = false;
  // Empty until a statement first needs the limit; SIZE_MAX when the server gave no row, which
  // lets every statement through to the server.
  std::optional<std::size_t> max_allowed_packet_;
  StatementCache<Prepared> statements_;
};

// Our statements are written for the default grammar, whatever the server's
// own sql_mode says (ANSI_QUOTES, PIPES_AS_CONCAT...), and a value too long
// for its column is refused rather than cut on every table.
constexpr const char* kSessionSetup =
    "SET time_zone = '+00:00', sql_mode = 'STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'";

// The library counts its timeouts in milliseconds of a C int.
unsigned whole_seconds(std::chrono::milliseconds duration) {
  // The upper bound keeps the seconds, times 1000, within an int; the lower bound is 1.
  return static_cast<unsigned>(library_seconds(duration, 1, std::numeric_limits<int>::max() / 1000));
}

// Only these three modes demand TLS; any other value, empty included, leaves TLS to the library's
// defaults.
bool tls_required(const std::string& mode) {
  return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

void set_tls_options(MYSQL* mysql, const ConnectConfig& config) {
  const std::string& mode = config.mysql_ssl_mode;
  if (!config.mysql_ssl_ca.empty()) mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, config.mysql_ssl_ca.c_str());
  if (!config.mysql_ssl_cert.empty())
    mysql_optionsv(mysql, MYSQL_OPT_SSL_CERT, config.mysql_ssl_cert.c_str());
  if (!config.mysql_ssl_key.empty()) mysql_optionsv(mysql, MYSQL_OPT_SSL_KEY, config.mysql_ssl_key.c_str());
  if (tls_required(mode)) {
    my_bool on = 1;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on);
  }
  // Given a CA, the library verifies the chain by itself; its verify flag adds
  // the host name check, which verify-ca does not ask for. Without a CA the
  // flag keeps verify-ca from taking any certificate at all.
  my_bool verify = (mode == "verify-full" || (mode == "verify-ca" && config.mysql_ssl_ca.empty())) ? 1 : 0;
  // So verify-full always sets the flag, verify-ca sets it only without a CA, and any other mode
  // clears it.
  mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
}

}  // namespace

std::unique_ptr<Connection> connect_mysql(const ConnectConfig& config) {
  static std::once_flag library_once;
  // The library is initialised once per process, before any thread's first mysql_init.
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });

  const LibraryCall call;  // TLS and the resolver take global locks
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) throw DbError(ErrorKind::ConnectFailed, "out of memory while connecting to MySQL");
  const unsigned connect_s = whole_seconds(config.connect_timeout);
  const unsigned io_s = whole_seconds(config.io_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_s);
  mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &io_s);
  mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &io_s);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The init command runs on connect, so each session starts with kSessionSetup's time zone and
  // sql_mode.
  mysql_optionsv(mysql, MYSQL_INIT_COMMAND, kSessionSetup);
  set_tls_options(mysql, config);

  const unsigned port = config.port.value_or(3306);
  // A host starting with '/' is a Unix socket path passed as the socket argument with a null host;
  // an empty host becomes localhost, empty user, password or database go as null so the library's
  // defaults apply, and CLIENT_FOUND_ROWS makes an UPDATE report the rows it matched, not only
  // those it changed.
  const bool socket = !config.host.empty() && config.host.front() == '/';
  if (!mysql_real_connect(mysql, socket ? nullptr : (config.host.empty() ? "localhost" : config.host.c_str()),
                          config.user.empty() ? nullptr : config.user.c_str(),
                          config.password.empty() ? nullptr : config.password.c_str(),
                          config.database.empty() ? nullptr : config.database.c_str(), port,
                          socket ? config.host.c_str() : nullptr, CLIENT_FOUND_ROWS)) {
    // Message and code are copied out before mysql_close frees the handle that holds them.
    std::string message = mysql_error(mysql);
    const unsigned code = mysql_errno(mysql);
    mysql_close(mysql);
    throw DbError(ErrorKind::ConnectFailed, std::move(message), std::to_string(code));
  }
  // The client library falls back to plaintext when the server offers no TLS
  // and the certificate is not verified.
  if (tls_required(config.mysql_ssl_mode) && !mysql_get_ssl_cipher(mysql)) {
    mysql_close(mysql);
    throw DbError(ErrorKind::ConnectFailed,
                  fmt::format("TLS is required (sslmode={}) but the server does not offer it", config.mysql_ssl_mode));
  }
  // From here the MySqlConnection owns the handle and closes it in its destructor.
  return std::make_unique<MySqlConnection>(mysql);
}

}  // namespace tavrin::db
