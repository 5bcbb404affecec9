#include "db/postgres_connection.hpp"

#include <poll.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "db/postgres_exchange.hpp"
#include "db/postgres_open.hpp"
#include "db/statement_cache.hpp"
#include "db/statement_log.hpp"

namespace tavrin::db {
namespace {

// Type OIDs of the values we bind and read.
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701, kTimestampOid = 1114, kTimestamptzOid = 1184;

ErrorKind kind_of_sqlstate(std::string_view state) {
  if (state == "23505") return ErrorKind::UniqueViolation;
  if (state == "40001" || state == "40P01") return ErrorKind::DeadlockOrSerialization;
  if (state == "55P03") return ErrorKind::LockTimeout;
  if (state == "42P01") return ErrorKind::UndefinedTable;
  if (state == "42P07" || state == "42710") return ErrorKind::AlreadyExists;
  if (state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03")
    return ErrorKind::ConnectionLost;
  return ErrorKind::Other;
}

// Text forms of bound values; keeps the storage alive for the call.
struct BoundParams {
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<Oid> types;

  explicit BoundParams(const Params& params) {
    texts.reserve(params.size());
    values.reserve(params.size());
    types.reserve(params.size());
    for (const Value& v : params) {
      Oid oid = 0;  // unknown: the server infers strings and NULLs from context
      bool null = false;
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>) {
              null = true;
              texts.emplace_back();
            } else if constexpr (std::is_same_v<T, bool>) {
              oid = kBoolOid;
              texts.emplace_back(x ? "t" : "f");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              oid = kInt8Oid;
              texts.push_back(fmt::format("{}", x));
            } else if constexpr (std::is_same_v<T, double>) {
              oid = kFloat8Oid;
              texts.push_back(std::isnan(x)   ? std::string("NaN")
                              : std::isinf(x) ? std::string(x > 0 ? "Infinity" : "-Infinity")
                                              : fmt::format("{}", x));
            } else if constexpr (std::is_same_v<T, std::string>) {
              texts.push_back(x);
            } else {
              oid = kTimestampOid;
              texts.push_back(format_timestamp(x));
            }
          },
          v);
      types.push_back(oid);
      values.push_back(null ? nullptr : reinterpret_cast<const char*>(1));
    }
    // Pointers are taken only once `texts` no longer grows.
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i]) values[i] = texts[i].c_str();
  }

  int count() const { return static_cast<int>(values.size()); }
  // Few enough to keep the statement prepared; more are run unnamed.
  bool kept_prepared() const { return values.size() <= kMaxCachedBoundValues; }
};

Value read_cell(const PGresult* res, int row, int col, Oid type) {
  if (PQgetisnull(res, row, col)) return Null{};
  const char* text = PQgetvalue(res, row, col);
  const int len = PQgetlength(res, row, col);
  std::string_view sv(text, static_cast<std::size_t>(len));
  switch (type) {
    case kBoolOid: return sv == "t";
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid: return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
    case kFloat4Oid:
    case kFloat8Oid: return std::strtod(text, nullptr);
    case kTimestampOid:
    case kTimestamptzOid:
      if (auto ts = parse_timestamp(sv)) return *ts;
      return std::string(sv);
    default: return std::string(sv);
  }
}

class PostgresConnection final : public Connection {
 public:
  PostgresConnection(PGconn* conn, std::chrono::milliseconds io_timeout) : conn_(conn), io_timeout_(io_timeout) {}

  ~PostgresConnection() override {
    if (conn_) PQfinish(conn_);
  }

  Backend backend() const noexcept override { return Backend::Postgres; }

  Rows query(std::string_view sql, const Params& params) override {
    PgResult res = run(sql, params);
    const int ncols = PQnfields(res.get());
    auto columns = std::make_shared<Columns>();
    std::vector<Oid> types(static_cast<std::size_t>(ncols));
    columns->names.reserve(static_cast<std::size_t>(ncols));
    for (int c = 0; c < ncols; ++c) {
      columns->names.emplace_back(PQfname(res.get(), c));
      types[static_cast<std::size_t>(c)] = PQftype(res.get(), c);
    }
    const int nrows = PQntuples(res.get());
    Rows rows;
    rows.reserve(static_cast<std::size_t>(nrows));
    for (int r = 0; r < nrows; ++r) {
      std::vector<Value> cells;
      cells.reserve(static_cast<std::size_t>(ncols));
      for (int c = 0; c < ncols; ++c)
        cells.push_back(read_cell(res.get(), r, c, types[static_cast<std::size_t>(c)]));
      rows.emplace_back(columns, std::move(cells));
    }
    return rows;
  }

  ExecResult execute(std::string_view sql, const Params& params) override {
    PgResult res = run(sql, params);
    ExecResult out;
    const char* tuples = PQcmdTuples(res.get());
    if (tuples && *tuples) out.rows_affected = std::strtoull(tuples, nullptr, 10);
    return out;
  }

  void ping() override { execute("SELECT 1", {}); }

  bool broken() const noexcept override { return broken_ || !conn_ || PQstatus(conn_) != CONNECTION_OK; }

  bool looks_alive() noexcept override {
    if (broken()) return false;
    // An idle connection receives data only when the server ends it (or for a
    // notification): read until nothing is pending; a closed socket shows as EOF.
    for (int rounds = 0; rounds < 4; ++rounds) {
      pollfd pfd{PQsocket(conn_), POLLIN, 0};
      const int ready = ::poll(&pfd, 1, 0);
      if (ready == 0) break;
      if (ready < 0 || (pfd.revents & (POLLERR | POLLNVAL)) || !PQconsumeInput(conn_)) {
        broken_ = true;
        return false;
      }
      while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
    }
    return PQstatus(conn_) == CONNECTION_OK;
  }

  void abandon() noexcept override {
    // PQfinish would send Terminate and end the parent's session.
    conn_ = nullptr;
    broken_ = true;
  }

 protected:
  // The server opens the transaction with its first statement (run_after_begin).
  void begin_statement(TxMode) override {
    before_sending();
    begin_owed_ = true;
  }

  // Sent as a simple query, so that once it is queued nothing but its answer
  // is awaited: without one, the transaction may have committed.
  void commit_statement() override {
    if (std::exchange(begin_owed_, false)) return;  // nothing was opened on the server
    log_statement("COMMIT", {});
    before_sending();
    if (!PQsendQuery(conn_, "COMMIT")) throw error_of(nullptr);
    PostgresAnswer answer;
    try {
      answer = await_answer(1);
    } catch (const DbError& error) {
      throw unanswered_commit(error);
    }
    if (!answer.result) throw unanswered_commit(error_of(nullptr));
    check(answer.result.get());
    // A transaction that had failed answers COMMIT with ROLLBACK, not an error.
    if (std::strcmp(PQcmdStatus(answer.result.get()), "ROLLBACK") == 0)
      throw DbError(ErrorKind::Other, "COMMIT was answered with ROLLBACK: the transaction had failed");
  }

  void rollback_statement() override {
    if (std::exchange(begin_owed_, false)) return;
    run("ROLLBACK", {});
  }

 private:
  PgResult run(std::string_view sql, const Params& params) {
    log_statement(sql, params);
    before_sending();
    BoundParams bound(params);
    if (std::exchange(begin_owed_, false)) return run_after_begin(sql, bound);
    if (!bound.kept_prepared()) return finish(send_unnamed(sql, bound));
    const std::string* name = statements_.find(sql);
    if (!name) name = &prepare(sql, bound);
    return finish(send_prepared(*name, bound));
  }

  // Refuses a connection that cannot take a statement; between transactions,
  // first frees the names the statement cache evicted.
  void before_sending() {
    if (!conn_) throw DbError(ErrorKind::ConnectionLost, "connection was abandoned");
    // A wait that ended without the answer leaves it owed, and so does a
    // pipeline that never came to its end: no further statement.
    if (stalled_ || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF)
      throw DbError(ErrorKind::ConnectionLost, "connection was lost: the server stopped answering");
    if (!in_transaction() && !stale_names_.empty()) deallocate_stale();
  }

  // The transaction's first statement: BEGIN, the statement's Prepare when it
  // is new, and the statement itself go in one write.
  PgResult run_after_begin(std::string_view sql, const BoundParams& bound) {
    log_statement("BEGIN", {});
    const std::string* cached = bound.kept_prepared() ? statements_.find(sql) : nullptr;
    const std::string fresh = bound.kept_prepared() && !cached ? next_name() : std::string();
    std::vector<PostgresAnswer> answers;
    try {
      const bool sent = PQenterPipelineMode(conn_) &&
                        PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) &&
                        (fresh.empty() || send_prepare(fresh, sql, bound)) &&
                        (bound.kept_prepared() ? send_prepared(cached ? *cached : fresh, bound)
                                               : send_unnamed(sql, bound));
      if (!sent) throw error_of(nullptr);
      answers = awaiting([&] { return await_pipeline(conn_, fresh.empty() ? 2 : 3, io_timeout_); });
      check(answers.front().result.get());
    } catch (const DbError& e) {
      throw BeginError(e);
    }
    if (!fresh.empty()) {
      check(answers[1].result.get());
      remember(sql, fresh);
    }
    check(answers.back().result.get());
    return std::move(answers.back().result);
  }

  // Unnamed: parsed, bound and run in one round trip, kept nowhere.
  int send_unnamed(std::string_view sql, const BoundParams& bound) {
    const std::string text(sql);
    return PQsendQueryParams(conn_, text.c_str(), bound.count(), bound.types.data(), bound.values.data(), nullptr,
                             nullptr, 0);
  }

  int send_prepare(const std::string& name, std::string_view sql, const BoundParams& bound) {
    const std::string text(sql);
    return PQsendPrepare(conn_, name.c_str(), text.c_str(), bound.count(), bound.types.data());
  }

  int send_prepared(const std::string& name, const BoundParams& bound) {
    return PQsendQueryPrepared(conn_, name.c_str(), bound.count(), bound.values.data(), nullptr, nullptr, 0);
  }

  // The result of the statement just sent (`sent` is what the send returned).
  // Outside a transaction the server commits after the statement's own result:
  // a failure that follows a success is that commit's, thrown as CommitError.
  PgResult finish(int sent) {
    PostgresAnswer answer = await_answer(sent);
    if (answer.failed_after_success) throw CommitError(error_of(answer.result.get()));
    check(answer.result.get());
    return std::move(answer.result);
  }

  static bool succeeded(const PGresult* res) {
    const ExecStatusType status = PQresultStatus(res);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
  }

  // The answer to the request a PQsend* call queued (`sent` is its return value).
  PostgresAnswer await_answer(int sent) {
    if (!sent) return {};
    return awaiting([&] { return db::await_answer(conn_, io_timeout_); });
  }

  // A wait that ends without the answer leaves the connection stalled.
  template <typename Wait>
  std::invoke_result_t<Wait&> awaiting(Wait&& wait) {
    try {
      return wait();
    } catch (const DbError&) {
      stalled_ = broken_ = true;
      throw;
    }
  }

  std::string next_name() { return fmt::format("tavrin_{}", next_statement_++); }

  const std::string& prepare(std::string_view sql, const BoundParams& bound) {
    std::string name = next_name();
    PgResult res = await_answer(send_prepare(name, sql, bound)).result;
    check(res.get());
    return remember(sql, std::move(name));
  }

  // Caches a statement the server has prepared under `name`.
  const std::string& remember(std::string_view sql, std::string name) {
    if (auto evicted = statements_.insert(std::string(sql), std::move(name)))
      stale_names_.push_back(std::move(*evicted));
    return *statements_.find(sql);
  }

  // DEALLOCATE only between transactions, so it can never abort one.
  void deallocate_stale() {
    std::string sql;
    for (const auto& n : stale_names_) sql += fmt::format("DEALLOCATE {};", n);
    stale_names_.clear();
    PgResult res = await_answer(PQsendQuery(conn_, sql.c_str())).result;
    check(res.get());
  }

  void check(const PGresult* res) {
    if (!res || !succeeded(res)) throw error_of(res);
  }

  // The error of a failed result; null: of the connection.
  DbError error_of(const PGresult* res) {
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    // The primary message alone, as servers word it ("relation ... does not exist").
    const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message = primary ? primary : PQerrorMessage(conn_);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    ErrorKind kind = state ? kind_of_sqlstate(state) : ErrorKind::ConnectionLost;
    if (PQstatus(conn_) != CONNECTION_OK) kind = ErrorKind::ConnectionLost;
    if (kind == ErrorKind::ConnectionLost) broken_ = true;
    return DbError(kind, std::move(message), state ? state : "");
  }

  PGconn* conn_;
  const std::chrono::milliseconds io_timeout_;
  bool broken_ = false;
  bool stalled_ = false;
  // begin() was called and BEGIN is still to go with the next statement.
  bool begin_owed_ = false;
  std::uint64_t next_statement_ = 0;
  StatementCache<std::string> statements_;
  std::vector<std::string> stale_names_;
};

}  // namespace

std::unique_ptr<Connection> connect_postgres(const ConnectConfig& config) {
  return std::make_unique<PostgresConnection>(open_postgres(config), config.io_timeout);
}

}  // namespace tavrin::db
