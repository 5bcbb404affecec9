// Statements of the jobs table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "db/quote.hpp"
#include "error/error.hpp"
#include "db/transaction.hpp"
#include "query_builder/claimed_executions.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/recording_connection.hpp"
#include "query_builder/statement_render_test.hpp"

namespace tavrin::query_builder::jobs {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;
using namespace std::chrono_literals;

// One fixed instant is passed wherever a statement takes the caller's time, so the recorded
// parameters can be compared exactly.
const db::Timestamp kSomeTime = db::parse_timestamp("2024-05-01 12:00:00").value();

// Each helper runs one statement with fixed arguments. The render cases below call them on a
// recording connection and compare the SQL text and the number of bound values.
void insert_job(db::Connection& c, const query_builder::TableConfig& t) {
  insert(c, t, {.queue_name = "q", .class_name = "C"}, kSomeTime);
}
// find_by_id binds the id and a LIMIT value, so it renders with two placeholders.
void find_one(db::Connection& c, const query_builder::TableConfig& t) { find_by_id(c, t, 5); }
void find_two(db::Connection& c, const query_builder::TableConfig& t) {
  const std::vector<std::int64_t> ids{5, 6};
  find_by_ids(c, t, ids);
}
void delete_one(db::Connection& c, const query_builder::TableConfig& t) { delete_by_id(c, t, 5); }
// mark_finished binds the time twice, for finished_at and updated_at, and then the id: three
// values.
void finish_one(db::Connection& c, const query_builder::TableConfig& t) { mark_finished(c, t, 5, kSomeTime); }
// An empty end leaves the range open, so only the lower bound is rendered and bound.
void created_since(db::Connection& c, const query_builder::TableConfig& t) { count_created_in_range(c, t, kSomeTime, {}); }
void created_within(db::Connection& c, const query_builder::TableConfig& t) {
  count_created_in_range(c, t, kSomeTime, kSomeTime + 1h);
}
void finished_within(db::Connection& c, const query_builder::TableConfig& t) {
  count_finished_in_range(c, t, kSomeTime, kSomeTime + 1h);
}
// On MySQL this is a plain SELECT DISTINCT with nothing bound.
void queue_names(db::Connection& c, const query_builder::TableConfig& t) { get_queue_names(c, t); }
// On SQLite this renders a recursive CTE. The first step binds one lower bound, each later step
// selects the smallest class_name above the previous value, and the walk stops when that subquery
// yields NULL.
void class_names(db::Connection& c, const query_builder::TableConfig& t) { get_class_names(c, t); }

// Each case gives a name, a backend, a helper, the exact SQL and the count of bound values.
// PostgreSQL numbers its placeholders $1, $2 and so on, while the other two use ?. MySQL quotes
// names with backticks and the others use double quotes. Only the PostgreSQL insert ends in
// RETURNING "id".
INSTANTIATE_TEST_SUITE_P(
    Jobs, StatementRenderTest,
    ::testing::Values(
        RenderCase{"insert_pg", Backend::Postgres, insert_job,
                   R"(INSERT INTO "jobs" ("queue_name", "class_name", "arguments", "priority", "active_job_id", )"
                   R"("scheduled_at", "concurrency_key", "created_at", "updated_at") )"
                   R"(VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING "id")",
                   9, true},
        RenderCase{"insert_my", Backend::MySql, insert_job,
                   "INSERT INTO `jobs` (`queue_name`, `class_name`, `arguments`, `priority`, `active_job_id`, "
                   "`scheduled_at`, `concurrency_key`, `created_at`, `updated_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   9},
        RenderCase{"insert_lite", Backend::Sqlite, insert_job,
                   R"(INSERT INTO "jobs" ("queue_name", "class_name", "arguments", "priority", "active_job_id", )"
                   R"("scheduled_at", "concurrency_key", "created_at", "updated_at") )"
                   R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))",
                   9},
        RenderCase{"find_by_id_pg", Backend::Postgres, find_one, R"(SELECT * FROM "jobs" WHERE "id" = $1 LIMIT $2)",
                   2},
        RenderCase{"find_by_ids_my", Backend::MySql, find_two, "SELECT * FROM `jobs` WHERE `id` IN (?, ?)", 2},
        RenderCase{"delete_by_id_lite", Backend::Sqlite, delete_one, R"(DELETE FROM "jobs" WHERE "id" = ?)", 1},
        RenderCase{"mark_finished_pg", Backend::Postgres, finish_one,
                   R"(UPDATE "jobs" SET "finished_at" = $1, "updated_at" = $2 WHERE "id" = $3)", 3},
        RenderCase{"created_since_pg", Backend::Postgres, created_since,
                   R"(SELECT COUNT(*) FROM "jobs" WHERE "created_at" >= $1)", 1},
        RenderCase{"created_within_my", Backend::MySql, created_within,
                   "SELECT COUNT(*) FROM `jobs` WHERE `created_at` >= ? AND `created_at` < ?", 2},
        RenderCase{"finished_within_lite", Backend::Sqlite, finished_within,
                   R"(SELECT COUNT(*) FROM "jobs" WHERE "finished_at" IS NOT NULL AND "finished_at" >= ? )"
                   R"(AND "finished_at" < ?)",
                   2},
        RenderCase{"queue_names_my", Backend::MySql, queue_names,
                   "SELECT DISTINCT `queue_name` FROM `jobs` ORDER BY `queue_name` ASC", 0},
        RenderCase{"class_names_lite", Backend::Sqlite, class_names,
                   "WITH RECURSIVE t(v) AS (\n"
                   R"(    SELECT (SELECT "class_name" FROM "jobs" WHERE "class_name" >= ? ORDER BY "class_name" ASC )"
                   R"(LIMIT 1))" "\n"
                   "    UNION ALL\n"
                   R"(    SELECT (SELECT "class_name" FROM "jobs" WHERE "class_name" > t.v ORDER BY "class_name" ASC )"
                   R"(LIMIT 1))" "\n"
                   "    FROM t WHERE t.v IS NOT NULL\n"
                   ")\n"
                   R"(SELECT v AS "class_name" FROM t WHERE v IS NOT NULL ORDER BY v ASC)",
                   1}),
    test_support::render_case_name);

// insert binds created_at and updated_at as its eighth and ninth values, both taken from the time
// passed in. mark_finished binds that time for finished_at and updated_at before the id.
TEST(JobsStatements, TheCallersTimeStampsBothTimes) {
  test_support::RecordingConnection conn(Backend::Sqlite);
  insert(conn, {}, {.queue_name = "q", .class_name = "C"}, kSomeTime);
  mark_finished(conn, {}, 5, kSomeTime);
  const auto& inserted = conn.statements()[0].params;
  EXPECT_EQ(inserted[7], db::Value(kSomeTime));
  EXPECT_EQ(inserted[8], db::Value(kSomeTime));
  const auto& finished = conn.statements()[1].params;
  EXPECT_EQ(finished[0], db::Value(kSomeTime));
  EXPECT_EQ(finished[1], db::Value(kSomeTime));
  EXPECT_EQ(finished[2], db::Value(std::int64_t{5}));
}

// A full jobs row with the id set and the optional columns null, for the recorder to answer with
// so a Model can be read from it.
db::Row stored_job_row(std::int64_t id) {
  return test_support::make_row({{"id", id},
                            {"queue_name", std::string("q")},
                            {"class_name", std::string("C")},
                            {"arguments", db::Null{}},
                            {"priority", std::int64_t{0}},
                            {"active_job_id", db::Null{}},
                            {"scheduled_at", db::Null{}},
                            {"finished_at", db::Null{}},
                            {"concurrency_key", db::Null{}},
                            {"created_at", kSomeTime},
                            {"updated_at", kSomeTime}});
}

// PostgreSQL and SQLite get the row from RETURNING *; MySQL reads back the
// last insert id (the recorder reports 1) on the same connection.
TEST(JobsStatements, InsertReturningReadsBackOnMySqlOnly) {
  // tails holds the expected ending of each recorded statement, in order.
  struct Case {
    Backend backend;
    std::vector<std::string> tails;
  };
  // PostgreSQL and SQLite need one statement ending in RETURNING *. MySQL runs the insert and then
  // a select by id with a LIMIT.
  for (const auto& c : {Case{Backend::Postgres, {"RETURNING *"}}, Case{Backend::Sqlite, {"RETURNING *"}},
                        Case{Backend::MySql, {"?, ?)", "WHERE `id` = ? LIMIT ?"}}}) {
    SCOPED_TRACE(db::backend_name(c.backend));
    test_support::RecordingConnection conn(c.backend);
    conn.answer({stored_job_row(1)});
    const Model row = insert_returning(conn, {}, {.queue_name = "q", .class_name = "C"}, kSomeTime);
    EXPECT_EQ(row.id, 1);
    ASSERT_EQ(conn.statements().size(), c.tails.size());
    for (std::size_t i = 0; i < c.tails.size(); ++i) EXPECT_TRUE(conn.statements()[i].sql.ends_with(c.tails[i]));
    if (c.backend == Backend::MySql) {
      // The select's first bound value is the insert id the recorder reported, 1.
      EXPECT_EQ(conn.statements()[1].params[0], db::Value(std::int64_t{1}));
    }
  }
}

// With no row answered, each backend fails with its own message. PostgreSQL fails because
// RETURNING gave nothing, and MySQL fails because the read-back found nothing.
TEST(JobsStatements, InsertReturningWithoutARowFails) {
  for (const auto& [backend, message] :
       {std::pair{Backend::Postgres, R"(Transaction("Custom Error: Insert with RETURNING did not return a row"))"},
        std::pair{Backend::MySql, R"(Transaction("Custom Error: Failed to find inserted row"))"}}) {
    test_support::RecordingConnection conn(backend);
    try {
      insert_returning(conn, {}, {.queue_name = "q", .class_name = "C"}, kSomeTime);
      ADD_FAILURE() << "no error on " << db::backend_name(backend);
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.debug_string(), message);
    }
  }
}

// One statement on PostgreSQL: the job's insert, then its execution's, which
// reads the new row; the execution's created_at is the job's time.
TEST(JobsStatements, AJobWithItsExecutionIsOneStatement) {
  // The job insert inside the CTE ends in RETURNING *, so the later part can read id, queue_name,
  // priority and scheduled_at from "job".
  const std::string job_insert =
      R"(INSERT INTO "jobs" ("queue_name", "class_name", "arguments", "priority", "active_job_id", )"
      R"("scheduled_at", "concurrency_key", "created_at", "updated_at") )"
      R"(VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING *)";
  // Distinct table names show in the SQL which part writes to which table.
  query_builder::TableConfig tables;
  tables.jobs = "jobs";
  tables.ready_executions = "ready";
  tables.scheduled_executions = "scheduled";
  // The execution insert copies the job's id, queue_name and priority from the "job" CTE, and for
  // Scheduled also scheduled_at. Its created_at is $10, the value after the job's nine.
  for (const auto& [execution, sql] :
       {std::pair{Execution::Ready, R"(WITH "job" AS ()" + job_insert +
                                        R"(), "execution" AS (INSERT INTO "ready" ("job_id", "queue_name", "priority", )"
                                        R"("created_at") SELECT "id", "queue_name", "priority", $10 FROM "job") )"
                                        R"(SELECT * FROM "job")"},
        std::pair{Execution::Scheduled,
                  R"(WITH "job" AS ()" + job_insert +
                      R"(), "execution" AS (INSERT INTO "scheduled" ("job_id", "queue_name", "priority", )"
                      R"("scheduled_at", "created_at") SELECT "id", "queue_name", "priority", "scheduled_at", $10 )"
                      R"(FROM "job") SELECT * FROM "job")"}}) {
    test_support::RecordingConnection conn(Backend::Postgres);
    conn.answer({stored_job_row(1)});
    EXPECT_EQ(insert_with_execution(conn, tables, {.queue_name = "q", .class_name = "C"}, execution, kSomeTime).id, 1);
    // The job and its execution must go out as a single statement.
    ASSERT_EQ(conn.statements().size(), 1u);
    EXPECT_EQ(conn.statements()[0].sql, sql);
    EXPECT_EQ(conn.statements()[0].params.back(), db::Value(kSomeTime));
  }
}

// ids is how many ids are passed. per_statement is the expected count of bound values in each
// statement run, in order.
struct ChunkCase {
  Backend backend;
  std::size_t ids;
  std::vector<std::size_t> per_statement;
};

// find_by_ids splits the ids into statements of at most 65535 values on PostgreSQL and MySQL and
// at most 999 on SQLite. No ids means no statement at all.
TEST(JobsStatements, FindByIdsStaysWithinTheBindLimit) {
  for (const auto& c : {ChunkCase{Backend::Postgres, 0, {}}, ChunkCase{Backend::Postgres, 65535, {65535}},
                        ChunkCase{Backend::Postgres, 65536, {65535, 1}}, ChunkCase{Backend::MySql, 65536, {65535, 1}},
                        ChunkCase{Backend::Sqlite, 999, {999}}, ChunkCase{Backend::Sqlite, 1000, {999, 1}}}) {
    SCOPED_TRACE(::testing::Message() << db::backend_name(c.backend) << " " << c.ids);
    std::vector<std::int64_t> ids(c.ids);
    // The values run from 1 to n; only their number matters to the recorder's counts.
    std::iota(ids.begin(), ids.end(), 1);
    test_support::RecordingConnection conn(c.backend);
    find_by_ids(conn, {}, ids);
    EXPECT_EQ(conn.bound_counts(), c.per_statement);
  }
  // 65535 ids on SQLite: sixty-five statements of 999 and one of 600.
  std::vector<std::int64_t> ids(65535, 1);
  test_support::RecordingConnection conn(Backend::Sqlite);
  find_by_ids(conn, {}, ids);
  // The 65535 ids are all equal yet are not merged: 65 statements of 999 take 64935 ids and the
  // last statement takes 600.
  std::vector<std::size_t> expected(65, 999);
  expected.push_back(600);
  EXPECT_EQ(conn.bound_counts(), expected);
}

// Runs each test below once per backend from all_backends(), using the fixture's connection and
// tables_.
class JobsTest : public test_support::JobTablesTest {};

TEST_P(JobsTest, InsertStoresTheValuesAndStampsBothTimes) {
  auto c = conn();
  db::Transaction tx(*c);
  // scheduled_at is taken in whole seconds so the value read back can be compared with ==.
  const NewJob full{.queue_name = "mail",
                    .class_name = "SendMail",
                    .arguments = R"({"arguments":[1]})",
                    .priority = -5,
                    .active_job_id = "abc",
                    .scheduled_at = test_support::whole_seconds(db::now_utc()) + 1h,
                    .concurrency_key = "k"};
  const auto full_id = insert(*c, tables_, full, db::now_utc());
  const auto bare_id = insert(*c, tables_, {.queue_name = "q", .class_name = "C"}, db::now_utc());
  // Ids grow with each insert.
  EXPECT_GT(bare_id, full_id);

  const auto stored = find_by_id(*c, tables_, full_id).value();
  EXPECT_EQ(stored.queue_name, "mail");
  EXPECT_EQ(stored.class_name, "SendMail");
  EXPECT_EQ(stored.arguments, full.arguments);
  EXPECT_EQ(stored.priority, -5);
  EXPECT_EQ(stored.active_job_id, "abc");
  EXPECT_EQ(stored.scheduled_at, full.scheduled_at);
  EXPECT_EQ(stored.concurrency_key, "k");
  // Both times come from the one value passed to insert.
  EXPECT_EQ(stored.created_at, stored.updated_at);
  EXPECT_FALSE(stored.finished_at);

  const auto bare = find_by_id(*c, tables_, bare_id).value();
  // A job inserted with only a queue and a class leaves every optional column null.
  EXPECT_FALSE(bare.arguments || bare.active_job_id || bare.scheduled_at || bare.concurrency_key);

  const Model returned = insert_returning(*c, tables_, full, db::now_utc());
  EXPECT_GT(returned.id, bare_id);
  // The Model that insert_returning builds must equal the row read back by id.
  EXPECT_EQ(find_by_id(*c, tables_, returned.id), returned);
  EXPECT_FALSE(find_by_id(*c, tables_, returned.id + 100));
  tx.commit();
  // The lookup of a missing id is repeated after the commit, on a new connection from conn().
  EXPECT_FALSE(find_by_id(*conn(), tables_, returned.id + 100));
}

// The input holds a duplicate and a missing id. Each existing job must come back once, and the ids
// are sorted because row order is not checked.
TEST_P(JobsTest, FindByIdsReturnsEachExistingRowOnce) {
  auto c = conn();
  const auto a = add_job(*c);
  const auto b = add_job(*c);
  const std::vector<std::int64_t> mixed{a, b + 100, b, a};
  auto found = find_by_ids(*c, tables_, mixed);
  std::vector<std::int64_t> ids;
  for (const auto& job : found) ids.push_back(job.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{a, b}));
  EXPECT_TRUE(find_by_ids(*c, tables_, {}).empty());
}

// Counts a table's rows, quoting its name for the connection's backend.
std::int64_t count_rows(db::Connection& c, const std::string& table) {
  return c.query_one("SELECT COUNT(*) FROM " + db::quote_ident(c.backend(), table))->get_i64(std::size_t{0});
}

TEST_P(JobsTest, MarkFinishedAndDeleteByIdReportTheRowsTheyHit) {
  auto c = conn();
  const auto id = add_job(*c);
  // mark_finished returns the number of rows it updated.
  EXPECT_EQ(mark_finished(*c, tables_, id, db::now_utc()), 1u);
  const auto first = find_by_id(*c, tables_, id).value();
  ASSERT_TRUE(first.finished_at);
  EXPECT_EQ(first.finished_at, first.updated_at);
  // A second call on a finished job still hits the row and sets finished_at again, never to an
  // earlier time.
  EXPECT_EQ(mark_finished(*c, tables_, id, db::now_utc()), 1u);
  const auto second = find_by_id(*c, tables_, id).value();
  EXPECT_GE(second.finished_at, first.finished_at);
  EXPECT_EQ(second.finished_at, second.updated_at);
  // An id that does not exist updates nothing.
  EXPECT_EQ(mark_finished(*c, tables_, id + 100, db::now_utc()), 0u);

  // The execution rows go with the job through their cascading foreign keys.
  const auto held = add_job(*c);
  // The job gets a ready row and a claimed row before it is deleted, and both counts are 0
  // afterwards.
  ready_executions::insert(*c, tables_, held, "q", 0, db::now_utc());
  const claimed_executions::ClaimEntry claim{.job_id = held, .created_at = db::now_utc()};
  claimed_executions::insert_all_returning(*c, tables_, std::span(&claim, 1));
  EXPECT_EQ(delete_by_id(*c, tables_, held), 1u);
  EXPECT_EQ(count_rows(*c, tables_.ready_executions), 0);
  EXPECT_EQ(count_rows(*c, tables_.claimed_executions), 0);
  // Deleting the same id again hits nothing.
  EXPECT_EQ(delete_by_id(*c, tables_, held), 0u);
}

TEST_P(JobsTest, CountsTakeTheStartInclusiveAndTheEndExclusive) {
  auto c = conn();
  // The second job is added after the first, so its created_at is not before start.
  const auto first = add_job(*c);
  add_job(*c);
  const auto start = find_by_id(*c, tables_, first)->created_at;
  // [start, open) counts both jobs and [start, start) is empty. [start - 1h, start) holds none
  // because the end is exclusive and the first job sits exactly at start.
  EXPECT_EQ(count_created_in_range(*c, tables_, start, {}), 2);
  EXPECT_EQ(count_created_in_range(*c, tables_, start, start), 0);
  EXPECT_EQ(count_created_in_range(*c, tables_, start - 1h, start), 0);
  EXPECT_EQ(count_created_in_range(*c, tables_, start - 1h, start + 1h), 2);
  EXPECT_EQ(count_finished_in_range(*c, tables_, start - 1h, {}), 0);
  mark_finished(*c, tables_, first, db::now_utc());
  const auto finished = find_by_id(*c, tables_, first)->finished_at.value();
  // A range starting at finished_at counts the job, and a range ending there leaves it out.
  EXPECT_EQ(count_finished_in_range(*c, tables_, finished, {}), 1);
  EXPECT_EQ(count_finished_in_range(*c, tables_, start - 1h, finished), 0);
}

TEST_P(JobsTest, NamesAreDistinctAndAscending) {
  auto c = conn();
  EXPECT_TRUE(get_queue_names(*c, tables_).empty());
  // add_job takes the class name and then the queue name. The repeated job must not show twice in
  // either list.
  add_job(*c, "Y", "b");
  add_job(*c, "X", "a");
  add_job(*c, "Y", "b");
  EXPECT_EQ(get_queue_names(*c, tables_), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(get_class_names(*c, tables_), (std::vector<std::string>{"X", "Y"}));
}

// backend_label names each instance after its backend.
INSTANTIATE_TEST_SUITE_P(Backends, JobsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::jobs
