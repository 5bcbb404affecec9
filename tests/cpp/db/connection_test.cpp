// The database layer on each backend: values, errors and transactions.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "db/mysql_packet.hpp"
#include "db/quote.hpp"
#include "db/savepoint.hpp"
#include "logging/capture.hpp"
#include "db/transaction.hpp"
#include "support/test_databases.hpp"

namespace tavrin {
namespace {

using db::Backend;

class ConnectionTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    pool_ = test_support::test_pool(GetParam(), {.max_connections = 4});
    prefix_ = test_support::unique_prefix();
  }
  void TearDown() override {
    auto conn = pool_->acquire();
    test_support::drop_tables_with_prefix(*conn, prefix_);
  }

  std::string table(const std::string& name) { return db::quote_ident(GetParam(), prefix_ + "_" + name); }
  std::string ph(std::size_t i) {
    std::string out;
    db::append_placeholder(out, GetParam(), i);
    return out;
  }
  std::string autoinc_pk() {
    switch (GetParam()) {
      case Backend::Postgres: return "id bigserial PRIMARY KEY";
      case Backend::MySql: return "id bigint AUTO_INCREMENT PRIMARY KEY";
      case Backend::Sqlite: return "id integer PRIMARY KEY AUTOINCREMENT";
    }
    return {};
  }
  std::string datetime_type() {
    switch (GetParam()) {
      case Backend::Postgres: return "timestamp without time zone";
      case Backend::MySql: return "datetime(6)";
      case Backend::Sqlite: return "datetime_text";
    }
    return {};
  }
  void create_values_table(db::Connection& conn) {
    conn.execute(fmt::format("CREATE TABLE {} ({}, b boolean, i bigint, d double precision, s text, t {}, "
                             "u varchar(50) UNIQUE)",
                             table("v"), autoinc_pk(), datetime_type()));
  }

  std::shared_ptr<db::Pool> pool_;
  std::string prefix_;
};

TEST_P(ConnectionTest, ValuesRoundTripWithNullsAndMicroseconds) {
  auto conn = pool_->acquire();
  create_values_table(*conn);
  const auto ts = db::parse_timestamp("2024-02-29 23:59:58.123456").value();
  const std::string text = "héllo \"quoted\" 'single' \\ 😀";
  auto inserted = conn->execute(
      fmt::format("INSERT INTO {} (b, i, d, s, t, u) VALUES ({}, {}, {}, {}, {}, {})", table("v"), ph(1), ph(2),
                  ph(3), ph(4), ph(5), ph(6)),
      {true, std::int64_t{-9007199254740993}, 2.5, text, ts, db::Null{}});
  EXPECT_EQ(inserted.rows_affected, 1u);
  conn->execute(fmt::format("INSERT INTO {} (b, i, d, s, t, u) VALUES ({}, {}, {}, {}, {}, {})", table("v"),
                            ph(1), ph(2), ph(3), ph(4), ph(5), ph(6)),
                {db::Null{}, db::Null{}, db::Null{}, db::Null{}, db::Null{}, db::Null{}});

  auto rows = conn->query(fmt::format("SELECT b, i, d, s, t, u FROM {} ORDER BY id", table("v")));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].get_bool("b"));
  EXPECT_EQ(rows[0].get_i64("i"), -9007199254740993);
  EXPECT_DOUBLE_EQ(rows[0].get_f64("d"), 2.5);
  EXPECT_EQ(rows[0].get_string("s"), text);
  EXPECT_EQ(rows[0].get_timestamp("t"), ts);
  EXPECT_FALSE(rows[0].get_opt_string("u").has_value());
  for (const char* col : {"b", "i", "d", "s", "t"}) {
    EXPECT_TRUE(rows[1].is_null(col)) << col;
  }
  EXPECT_FALSE(rows[1].get_opt_timestamp("t").has_value());
  try {
    rows[1].get_i64("i");
    FAIL() << "NULL read as a required value";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::Decode);
    EXPECT_STREQ(e.what(), "A null value was encountered while decoding \"i\"");
  }
}

TEST_P(ConnectionTest, AffectedRowsAndLastInsertId) {
  auto conn = pool_->acquire();
  create_values_table(*conn);
  const std::string insert = fmt::format("INSERT INTO {} (i) VALUES ({})", table("v"), ph(1));
  auto first = conn->execute(insert, {std::int64_t{1}});
  auto second = conn->execute(insert, {std::int64_t{1}});
  if (GetParam() != Backend::Postgres) {
    EXPECT_EQ(second.last_insert_id, first.last_insert_id + 1);
  }
  // Rows matched, not rows changed: setting the same value still counts (MySQL CLIENT_FOUND_ROWS).
  auto updated = conn->execute(fmt::format("UPDATE {} SET i = {}", table("v"), ph(1)), {std::int64_t{1}});
  EXPECT_EQ(updated.rows_affected, 2u);
  auto deleted = conn->execute(fmt::format("DELETE FROM {} WHERE i = {}", table("v"), ph(1)), {std::int64_t{7}});
  EXPECT_EQ(deleted.rows_affected, 0u);
}

TEST_P(ConnectionTest, ErrorKindsAreClassified) {
  auto conn = pool_->acquire();
  create_values_table(*conn);
  const std::string insert = fmt::format("INSERT INTO {} (u) VALUES ({})", table("v"), ph(1));
  conn->execute(insert, {std::string("dup")});
  try {
    conn->execute(insert, {std::string("dup")});
    FAIL() << "duplicate accepted";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::UniqueViolation) << e.what();
  }
  try {
    conn->query("SELECT 1 FROM " + table("missing"));
    FAIL() << "missing table accepted";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::UndefinedTable) << e.what();
  }
  // The connection stays usable after statement errors.
  EXPECT_EQ(conn->query_one("SELECT 1 AS one")->get_i64("one"), 1);
}

// SQLite would otherwise read a quoted name that is no column as a string literal.
TEST_P(ConnectionTest, AQuotedNameThatIsNoColumnIsAnError) {
  auto conn = pool_->acquire();
  create_values_table(*conn);
  const std::string missing = db::quote_ident(GetParam(), "missing");
  for (const std::string& sql : {
           fmt::format("SELECT {} FROM {}", missing, table("v")),
           fmt::format("UPDATE {} SET s = {} WHERE {} = 'x'", table("v"), missing, missing),
           fmt::format("CREATE INDEX {} ON {} ({})", db::quote_ident(GetParam(), prefix_ + "_missing"), table("v"),
                       missing),
       }) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(conn->execute(sql), db::DbError);
  }
}

TEST_P(ConnectionTest, TransactionBodyFailureRollsBackAndIsToldApart) {
  {
    auto conn = pool_->acquire();
    create_values_table(*conn);
  }
  const std::string insert = fmt::format("INSERT INTO {} (u) VALUES ({})", table("v"), ph(1));
  EXPECT_THROW(db::run_transaction(*pool_,
                            [&](db::Connection& tx) {
                              tx.execute(insert, {std::string("a")});
                              tx.execute(insert, {std::string("a")});
                            }),
               db::TransactionBodyError);
  auto conn = pool_->acquire();
  EXPECT_EQ(conn->query_one("SELECT COUNT(*) AS n FROM " + table("v"))->get_i64("n"), 0);

  const auto n = db::run_transaction(*pool_, [&](db::Connection& tx) {
    tx.execute(insert, {std::string("b")});
    return tx.query_one("SELECT COUNT(*) AS n FROM " + table("v"))->get_i64("n");
  });
  EXPECT_EQ(n, 1);
}

// A tolerated failure rolls back only its own step: the statements before it
// and after it commit (on PostgreSQL the failed statement would otherwise
// abort the transaction and COMMIT roll everything back).
TEST_P(ConnectionTest, ToleratedStepFailureKeepsTheRestOfTheTransaction) {
  {
    auto conn = pool_->acquire();
    create_values_table(*conn);
  }
  const std::string insert = fmt::format("INSERT INTO {} (u) VALUES ({})", table("v"), ph(1));
  const auto tolerated = db::run_transaction(*pool_, [&](db::Connection& tx) {
    tx.execute(insert, {std::string("a")});
    auto error = db::run_tolerated(tx, "step", [&](db::Connection& c) {
      c.execute(insert, {std::string("b")});
      c.execute(insert, {std::string("a")});
    });
    tx.execute(insert, {std::string("c")});
    return error;
  });
  ASSERT_TRUE(tolerated.has_value());
  EXPECT_EQ(tolerated->kind(), db::ErrorKind::UniqueViolation);
  auto conn = pool_->acquire();
  auto rows = conn->query("SELECT u FROM " + table("v") + " ORDER BY u");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get_string("u"), "a");
  EXPECT_EQ(rows[1].get_string("u"), "c");

  // A step that succeeds keeps its writes.
  db::run_transaction(*pool_, [&](db::Connection& tx) {
    EXPECT_FALSE(db::run_tolerated(tx, "step", [&](db::Connection& c) { c.execute(insert, {std::string("d")}); }));
  });
  EXPECT_EQ(conn->query_one("SELECT COUNT(*) AS n FROM " + table("v"))->get_i64("n"), 3);
}

TEST(ToleratedStep, DeadlocksAndLostConnectionsFailTheTransaction) {
  using db::ErrorKind;
  for (auto kind : {ErrorKind::DeadlockOrSerialization, ErrorKind::ConnectionLost, ErrorKind::PoolTimeout}) {
    EXPECT_FALSE(db::tolerable_in_transaction(db::DbError(kind, "x"))) << static_cast<int>(kind);
  }
  for (auto kind : {ErrorKind::UniqueViolation, ErrorKind::Other, ErrorKind::Decode, ErrorKind::LockTimeout}) {
    EXPECT_TRUE(db::tolerable_in_transaction(db::DbError(kind, "x"))) << static_cast<int>(kind);
  }
}

TEST_P(ConnectionTest, CommitFailureIsNotABodyFailure) {
  auto conn = pool_->acquire();
  switch (GetParam()) {
    case Backend::Postgres:
      conn->execute(fmt::format("CREATE TABLE {} (u int UNIQUE DEFERRABLE INITIALLY DEFERRED)", table("d")));
      break;
    case Backend::Sqlite:
      conn->execute(fmt::format("CREATE TABLE {} (id integer PRIMARY KEY)", table("p")));
      conn->execute(fmt::format("CREATE TABLE {} (u int REFERENCES {}(id) DEFERRABLE INITIALLY DEFERRED)",
                                table("d"), table("p")));
      break;
    case Backend::MySql:
      conn->execute(fmt::format("CREATE TABLE {} (u int)", table("d")));
      break;
  }
  const std::string insert = fmt::format("INSERT INTO {} (u) VALUES ({})", table("d"), ph(1));
  try {
    db::run_transaction(*conn, [&](db::Connection& c) {
      c.execute(insert, {std::int64_t{5}});
      c.execute(insert, {std::int64_t{5}});  // violates only at COMMIT (PostgreSQL, SQLite)
      if (GetParam() == Backend::MySql) {
        // MySQL has no deferred constraints: lose the connection instead.
        auto killer = pool_->acquire();
        const auto id = c.query_one("SELECT CONNECTION_ID() AS id")->get_i64("id");
        killer->execute("KILL " + std::to_string(id));
      }
    });
    FAIL() << "COMMIT reported success";
  } catch (const db::TransactionBodyError&) {
    FAIL() << "COMMIT failure reported as a body failure";
  } catch (const db::DbError&) {
  }
  EXPECT_FALSE(conn->in_transaction() && !conn->broken());
}

TEST(PostgresTransaction, CommitOfAFailedTransactionIsAnError) {
  // PostgreSQL answers COMMIT of a failed transaction with ROLLBACK, not an error.
  auto pool = test_support::test_pool(Backend::Postgres);
  auto conn = pool->acquire();
  db::Transaction tx(*conn);
  EXPECT_THROW(conn->query("SELECT 1 FROM tavrin_no_such_table_here"), db::DbError);
  EXPECT_THROW(tx.commit(), db::DbError);
  EXPECT_FALSE(conn->in_transaction());
}

TEST(PostgresAutocommit, AStatementWhoseOwnCommitFailsThrowsCommitError) {
  auto pool = test_support::test_pool(Backend::Postgres);
  auto conn = pool->acquire();
  const std::string prefix = test_support::unique_prefix();
  const std::string table = db::quote_ident(Backend::Postgres, prefix + "_d");
  conn->execute(fmt::format("CREATE TABLE {} (u int UNIQUE DEFERRABLE INITIALLY DEFERRED)", table));
  // Kept prepared, and (above the cache's bound) run unnamed: the same rule.
  for (const std::size_t n : {2, 100}) {
    std::string values;
    db::Params params;
    for (std::size_t i = 1; i <= n; ++i) {
      values += fmt::format("{}(${})", i > 1 ? ", " : "", i);
      params.push_back(std::int64_t{5});
    }
    EXPECT_THROW(conn->execute(fmt::format("INSERT INTO {} (u) VALUES {}", table, values), params), db::CommitError)
        << n;
  }
  EXPECT_EQ(conn->query_one(fmt::format("SELECT COUNT(*) AS n FROM {}", table))->get_i64("n"), 0);
  try {
    conn->query("SELECT 1 FROM tavrin_no_such_table_here");
    ADD_FAILURE() << "a query of a missing table succeeded";
  } catch (const db::CommitError&) {
    ADD_FAILURE() << "a failed statement reported as a failed commit";
  } catch (const db::DbError&) {
  }
  test_support::drop_tables_with_prefix(*conn, prefix);
}

// PostgreSQL sends BEGIN with the transaction's first statement.
class PostgresBeginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = pool_->acquire();
    conn_->execute(fmt::format("CREATE TABLE {} (u int UNIQUE)", table_));
  }
  void TearDown() override {
    conn_ = db::PooledConnection();
    test_support::drop_tables_with_prefix(*pool_->acquire(), prefix_);
  }

  std::int64_t count() { return conn_->query_one("SELECT COUNT(*) AS n FROM " + table_)->get_i64("n"); }

  std::shared_ptr<db::Pool> pool_ = test_support::test_pool(Backend::Postgres, {.max_connections = 2});
  std::string prefix_ = test_support::unique_prefix();
  std::string table_ = db::quote_ident(Backend::Postgres, prefix_ + "_t");
  db::PooledConnection conn_;
};

TEST_F(PostgresBeginTest, TheFirstStatementRunsInsideTheTransaction) {
  const std::string insert = fmt::format("INSERT INTO {} (u) VALUES ($1) RETURNING txid_current() AS xid", table_);
  std::string values;
  db::Params many;  // above the cache's bound: run unnamed
  for (int i = 1; i <= 100; ++i) {
    values += fmt::format("{}(${})", i > 1 ? ", " : "", i);
    many.push_back(std::int64_t{i});
  }
  const std::string insert_many =
      fmt::format("INSERT INTO {} (u) VALUES {} RETURNING txid_current() AS xid", table_, values);
  // Prepared in the same write as BEGIN, then taken from the cache, then unnamed.
  const db::Params one{std::int64_t{1}};
  for (const auto& [sql, params] : {std::pair{insert, one}, std::pair{insert, one}, std::pair{insert_many, many}}) {
    db::Transaction tx(*conn_);
    const auto rows = conn_->query(sql, params);
    ASSERT_EQ(rows.size(), params.size());
    EXPECT_EQ(conn_->query_one("SELECT txid_current() AS xid")->get_i64("xid"), rows.front().get_i64("xid"));
    tx.rollback();
    EXPECT_EQ(count(), 0) << "the first statement ran before BEGIN";
  }
  db::run_transaction(*conn_, [&](db::Connection& c) { c.execute(insert, {std::int64_t{2}}); });
  EXPECT_EQ(count(), 1);
}

TEST_F(PostgresBeginTest, AnEmptyTransactionSendsNothing) {
  const auto pid = conn_->query_one("SELECT pg_backend_pid() AS pid")->get_i64("pid");
  auto observer = pool_->acquire();
  const auto state = [&] {
    return observer->query_one("SELECT state FROM pg_stat_activity WHERE pid = $1::int", {pid})->get_string("state");
  };
  for (const bool commit : {true, false}) {
    {
      logging::LogCapture capture(*logging::Filter::parse("tavrin::db=trace"));
      conn_->begin(db::TxMode::Write);
      ASSERT_TRUE(conn_->in_transaction());
      commit ? conn_->commit() : conn_->rollback();
      EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
    }
    EXPECT_FALSE(conn_->in_transaction());
    EXPECT_EQ(state(), "idle");
  }
  conn_->begin(db::TxMode::Write);
  EXPECT_EQ(state(), "idle");
  conn_->query("SELECT 1");
  EXPECT_EQ(state(), "idle in transaction");
  conn_->commit();
  EXPECT_EQ(state(), "idle");
}

TEST_F(PostgresBeginTest, AFailedFirstStatementFailsTheBodyAndTheConnectionGoesOn) {
  const std::string insert = fmt::format("INSERT INTO {} (u) VALUES ($1)", table_);
  conn_->execute(insert, {std::int64_t{1}});
  // A cached statement that fails, and one whose Prepare fails (twice: its
  // name must not have been kept).
  const std::pair<std::string, db::ErrorKind> cases[] = {
      {insert, db::ErrorKind::UniqueViolation},
      {"SELECT 1 FROM tavrin_no_such_table_here WHERE $1::int = 1", db::ErrorKind::UndefinedTable},
      {"SELECT 1 FROM tavrin_no_such_table_here WHERE $1::int = 1", db::ErrorKind::UndefinedTable},
  };
  for (const auto& [sql, kind] : cases) {
    try {
      db::run_transaction(*conn_, [&](db::Connection& c) { c.execute(sql, {std::int64_t{1}}); });
      ADD_FAILURE() << sql << " succeeded";
    } catch (const db::TransactionBodyError& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
    }
    EXPECT_FALSE(conn_->in_transaction());
    EXPECT_FALSE(conn_->broken());
    db::run_transaction(*conn_, [&](db::Connection& c) { c.execute(insert, {std::int64_t{2}}); });
    conn_->execute(fmt::format("DELETE FROM {} WHERE u = 2", table_));
  }
  // A tolerated step as the first statement: its savepoint goes with BEGIN.
  const auto tolerated = db::run_transaction(*conn_, [&](db::Connection& c) {
    auto error = db::run_tolerated(c, "step", [&](db::Connection& s) { s.execute(insert, {std::int64_t{1}}); });
    c.execute(insert, {std::int64_t{3}});
    return error;
  });
  ASSERT_TRUE(tolerated.has_value());
  EXPECT_EQ(tolerated->kind(), db::ErrorKind::UniqueViolation);
  EXPECT_EQ(count(), 2);
}

TEST_F(PostgresBeginTest, ALostConnectionAtTheFirstStatementIsAFailureToBegin) {
  const auto pid = conn_->query_one("SELECT pg_backend_pid() AS pid")->get_i64("pid");
  pool_->acquire()->query("SELECT pg_terminate_backend($1::int, 5000)", {pid});
  try {
    db::run_transaction(*conn_, [](db::Connection& c) { c.query("SELECT 1"); });
    ADD_FAILURE() << "a transaction ran on a lost connection";
  } catch (const db::TransactionBodyError& e) {
    ADD_FAILURE() << "reported as a failure of the body: " << e.what();
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::ConnectionLost) << e.what();
  }
  EXPECT_TRUE(conn_->broken());
}

TEST(MySqlPacketLimit, AStatementThatCannotFitIsRefusedBeforeItIsSent) {
  auto pool = test_support::test_pool(Backend::MySql, {.max_connections = 1});
  auto conn = pool->acquire();
  const auto limit = static_cast<std::size_t>(
      conn->query_one("SELECT @@max_allowed_packet AS n")->get_i64("n"));
  const std::string sql = "SELECT LENGTH(?) AS n";
  // A text of 64 KiB up to 16 MiB makes a packet of its size plus a fixed part.
  const std::size_t probe = std::size_t{1} << 16;
  const std::size_t fixed = db::statement_packet_bytes(sql, {std::string(probe, 'x')}) - probe;
  const auto text_for_packet = [&](std::size_t packet) { return std::string(packet - fixed, 'x'); };
  const std::string largest = text_for_packet(limit - 1);
  ASSERT_EQ(db::statement_packet_bytes(sql, {largest}), limit - 1);
  EXPECT_EQ(conn->query_one(sql, {largest})->get_i64("n"), static_cast<std::int64_t>(largest.size()));
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      conn->query(sql, {text_for_packet(limit)});
      ADD_FAILURE() << "a packet of max_allowed_packet bytes was sent";
    } catch (const db::DbError& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("Statement of {0} bytes does not fit the server's "
                                                   "max_allowed_packet ({0} bytes)",
                                                   limit));
      EXPECT_EQ(e.code(), "1153");
    }
  }
  EXPECT_FALSE(conn->broken());
  EXPECT_EQ(conn->query_one("SELECT 1 AS n")->get_i64("n"), 1);
}

TEST_P(ConnectionTest, ManyDistinctStatementsOutliveTheStatementCache) {
  auto conn = pool_->acquire();
  for (int i = 0; i < 300; ++i) {
    const auto row = conn->query_one(fmt::format("SELECT {} + {} AS v", i, ph(1)), {std::int64_t{1}});
    ASSERT_EQ(row->get_i64("v"), i + 1);
  }
  db::Transaction tx(*conn);
  EXPECT_EQ(conn->query_one(fmt::format("SELECT 0 + {} AS v", ph(1)), {std::int64_t{2}})->get_i64("v"), 2);
  tx.commit();
}

TEST_P(ConnectionTest, ChildAbandonsInheritedConnectionsWithoutEndingTheParentsSessions) {
  auto conn = pool_->acquire();
  create_values_table(*conn);
  conn = db::PooledConnection();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pool_->abandon();
    pool_.reset();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  auto again = pool_->acquire();
  EXPECT_EQ(again->query_one("SELECT COUNT(*) AS n FROM " + table("v"))->get_i64("n"), 0);
}

INSTANTIATE_TEST_SUITE_P(AllBackends, ConnectionTest, ::testing::ValuesIn(test_support::all_backends()),
                         [](const auto& info) { return test_support::backend_param_name(info.param); });

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// A body that fails `failures` times with `kind`, then returns 7.
struct FailingBody {
  db::ErrorKind kind;
  int failures;
  int calls = 0;
  int operator()(db::Connection&) {
    if (++calls <= failures) throw db::DbError(kind, "failed");
    return 7;
  }
};

TEST(RunTransaction, RetriesWhatThePolicyTakesAsOftenAsItSays) {
  using db::ErrorKind;
  auto pool = test_support::test_pool(db::Backend::Sqlite);
  std::vector<utils::RetryPause> pauses;
  const db::TxRetry lost_connection{
      .attempts = 3,
      .pause = [](int failures) { return utils::RetryPause(10 * failures); },
      .retryable = [](const db::DbError& e) { return e.kind() == ErrorKind::ConnectionLost; },
      .sleep = [&](utils::RetryPause pause) { pauses.push_back(pause); },
  };
  struct Case {
    const char* name;
    const db::TxRetry* retry;
    ErrorKind kind;
    int failures;
    int calls;
    bool succeeds;
  };
  const Case cases[] = {
      {"none by default", nullptr, ErrorKind::DeadlockOrSerialization, 1, 1, false},
      {"deadlocks, then success", &db::retry_deadlocks(), ErrorKind::DeadlockOrSerialization, 2, 3, true},
      {"deadlocks, five attempts", &db::retry_deadlocks(), ErrorKind::DeadlockOrSerialization, 9, 5, false},
      {"deadlocks only", &db::retry_deadlocks(), ErrorKind::UniqueViolation, 9, 1, false},
      {"lost connection", &lost_connection, ErrorKind::ConnectionLost, 9, 3, false},
      {"lost connection, then success", &lost_connection, ErrorKind::ConnectionLost, 1, 2, true},
  };
  for (const Case& c : cases) {
    FailingBody body{c.kind, c.failures};
    try {
      EXPECT_EQ(db::run_transaction(*pool, std::ref(body), {.retry = c.retry}), 7) << c.name;
      EXPECT_TRUE(c.succeeds) << c.name;
    } catch (const db::TransactionBodyError& e) {
      EXPECT_FALSE(c.succeeds) << c.name;
      EXPECT_EQ(e.kind(), c.kind) << c.name;
    }
    EXPECT_EQ(body.calls, c.calls) << c.name;
  }
  EXPECT_EQ(pauses, (std::vector<utils::RetryPause>{utils::RetryPause(10), utils::RetryPause(20),
                                                     utils::RetryPause(10)}));
}

// A body of one statement runs outside a transaction; a failure of the
// statement is the body's, its own failed commit is not. What runs before
// BEGIN fails on its own account too.
TEST(RunTransaction, OneStatementAndBeforeBeginKeepTheSplit) {
  auto pool = test_support::test_pool(db::Backend::Sqlite);
  auto conn = pool->acquire();
  bool in_transaction = true;
  db::run_transaction(*conn, [&](db::Connection& c) { in_transaction = c.in_transaction(); }, {.one_statement = true});
  EXPECT_FALSE(in_transaction);
  const auto failing = [](db::Connection&) { throw db::DbError(db::ErrorKind::Other, "x"); };
  EXPECT_THROW(db::run_transaction(*conn, failing, {.one_statement = true}), db::TransactionBodyError);
  try {
    db::run_transaction(
        *conn, [](db::Connection&) { throw db::CommitError(db::DbError(db::ErrorKind::Other, "x")); },
        {.one_statement = true});
    ADD_FAILURE() << "the commit failure was lost";
  } catch (const db::TransactionBodyError&) {
    ADD_FAILURE() << "a failed commit reported as a body failure";
  } catch (const db::CommitError&) {
  }
  int body_calls = 0;
  try {
    db::run_transaction(*conn, [&](db::Connection&) { ++body_calls; },
                        {.before_begin = [&](db::Connection& c) {
                          in_transaction = c.in_transaction();
                          throw db::DbError(db::ErrorKind::Other, "x");
                        }});
    ADD_FAILURE() << "the failure before BEGIN was lost";
  } catch (const db::TransactionBodyError&) {
    ADD_FAILURE() << "a failure before BEGIN reported as a body failure";
  } catch (const db::DbError&) {
  }
  EXPECT_FALSE(in_transaction);
  EXPECT_EQ(body_calls, 0);
  EXPECT_FALSE(conn->in_transaction());
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(StatementLog, EveryStatementIsLoggedAtTraceUnderTheDatabaseTarget) {
  auto pool = test_support::test_pool(db::Backend::Sqlite);
  auto conn = pool->acquire();
  {
    logging::LogCapture quiet(*logging::Filter::parse("debug"));
    conn->query("SELECT 1 AS one");
    EXPECT_TRUE(quiet.lines().empty());
  }
  logging::LogCapture capture(*logging::Filter::parse("tavrin::db=trace"));
  conn->query("SELECT ? AS one", {std::int64_t{1}});
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("SELECT ? AS one"), std::string::npos);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

class ServerStatementTest : public ::testing::TestWithParam<db::Backend> {};

// Large one-off statements (a batch, an id list) run without being kept
// prepared on the server, where each size would hold memory of its own.
TEST_P(ServerStatementTest, StatementsWithManyValuesAreNotKeptPrepared) {
  auto pool = test_support::test_pool(GetParam(), {.max_connections = 1});
  auto conn = pool->acquire();
  const auto closed_statements = [&] {
    return conn->query_one("SHOW SESSION STATUS LIKE 'Com_stmt_close'")->get_i64("Value");
  };
  const auto closed_before = GetParam() == db::Backend::MySql ? closed_statements() : 0;
  for (std::size_t n = 100; n < 104; ++n) {
    std::string list;
    db::Params params;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) list += ", ";
      db::append_placeholder(list, GetParam(), i + 1);
      params.push_back(static_cast<std::int64_t>(i));
    }
    const auto row = conn->query_one(fmt::format("SELECT {} AS n WHERE 1 IN ({})", n, list), params);
    EXPECT_EQ(row->get_i64("n"), static_cast<std::int64_t>(n));
  }
  if (GetParam() == db::Backend::Postgres) {
    EXPECT_EQ(conn->query_one("SELECT COUNT(*) AS n FROM pg_prepared_statements WHERE statement LIKE '%1 IN (%' "
                              "AND statement NOT LIKE '%pg_prepared_statements%'")
                  ->get_i64("n"),
              0);
  } else {
    EXPECT_EQ(closed_statements() - closed_before, 4);
  }
}

// Timeouts past what the client libraries keep in a C int: libpq refused a
// connect timeout of the longest a setting holds, and MariaDB's read timeout
// wrapped around from 4,294,968 s to 0.7 s.
TEST_P(ServerStatementTest, TimeoutsPastTheLibrariesRangeAreHeldAtTheirLongest) {
  db::ConnectConfig config = test_support::test_config(GetParam());
  config.connect_timeout = std::chrono::seconds(2'305'843'009);
  config.io_timeout = std::chrono::seconds(4'294'968);
  const auto conn = db::connect(config);
  const char* silent =
      GetParam() == db::Backend::Postgres ? "SELECT 1 AS n FROM pg_sleep(1.5)" : "SELECT 1 + SLEEP(1.5) AS n";
  EXPECT_EQ(conn->query_one(silent)->get_i64("n"), 1);
}

TEST(LibrarySeconds, WholeSecondsRoundedUpWithinTheLibrarysBounds) {
  using std::chrono::milliseconds;
  const struct {
    milliseconds timeout;
    long long expected;
  } cases[] = {{milliseconds(0), 2}, {milliseconds(2000), 2}, {milliseconds(2001), 3},
               {milliseconds(99'999'000), 100}, {milliseconds(100'000'001), 100},
               {milliseconds::max(), 100}};
  for (const auto& c : cases) EXPECT_EQ(db::library_seconds(c.timeout, 2, 100), c.expected) << c.timeout.count();
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerStatementTest, ::testing::Values(db::Backend::Postgres, db::Backend::MySql),
                         [](const auto& info) { return test_support::backend_param_name(info.param); });

}  // namespace
}  // namespace tavrin
