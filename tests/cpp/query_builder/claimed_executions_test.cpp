// Statements of the claimed executions table.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "db/transaction.hpp"
#include "query_builder/claimed_executions.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/recording_connection.hpp"
#include "query_builder/statement_render_test.hpp"

namespace tavrin::query_builder::claimed_executions {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;

// A fixed claim time, so that the rendered params and the rows read back compare equal.
const db::Timestamp kClaimTime = db::parse_timestamp("2024-05-01 12:00:00").value();

// Two entries, the second with no process id, so that one multi-row insert is rendered; each
// helper here issues a single operation for StatementRenderTest to check.
void claim_two(db::Connection& c, const query_builder::TableConfig& t) {
  const std::vector<ClaimEntry> entries{{7, 1, kClaimTime}, {3, std::nullopt, kClaimTime}};
  insert_all_returning(c, t, entries);
}
void read_back(db::Connection& c, const query_builder::TableConfig& t) {
  const std::vector<std::int64_t> ids{7, 3};
  find_by_job_ids(c, t, ids);
}
void find_one(db::Connection& c, const query_builder::TableConfig& t) { find_by_id(c, t, 5); }
void held_by(db::Connection& c, const query_builder::TableConfig& t) { find_by_process_id(c, t, 9); }
void count_held(db::Connection& c, const query_builder::TableConfig& t) { count_by_process_id(c, t, 9); }
// Both filters are empty here, so no join is rendered; supplying a class or a queue joins jobs, as
// the cases below show.
void count_every(db::Connection& c, const query_builder::TableConfig& t) { count_all(c, t, {}, {}); }
void count_in_queue(db::Connection& c, const query_builder::TableConfig& t) { count_all(c, t, {}, "q"); }
void count_of_class_in_queue(db::Connection& c, const query_builder::TableConfig& t) { count_all(c, t, "C", "q"); }
void delete_one(db::Connection& c, const query_builder::TableConfig& t) { delete_by_id(c, t, 5); }

// The final number in each case is the count of bound values: two rows of three columns bind 6,
// and find_by_id binds both the id and the LIMIT, hence 2.
INSTANTIATE_TEST_SUITE_P(
    Claimed, StatementRenderTest,
    ::testing::Values(
        RenderCase{"insert_all_pg", Backend::Postgres, claim_two,
                   R"(INSERT INTO "tavrin_claimed_executions" ("job_id", "process_id", "created_at") )"
                   R"(VALUES ($1, $2, $3), ($4, $5, $6) RETURNING *)",
                   6},
        RenderCase{"insert_all_lite", Backend::Sqlite, claim_two,
                   R"(INSERT INTO "tavrin_claimed_executions" ("job_id", "process_id", "created_at") )"
                   R"(VALUES (?, ?, ?), (?, ?, ?) RETURNING *)",
                   6},
        RenderCase{"find_by_job_ids_pg", Backend::Postgres, read_back,
                   R"(SELECT * FROM "tavrin_claimed_executions" WHERE "job_id" IN ($1, $2) ORDER BY "job_id" ASC)",
                   2},
        RenderCase{"find_by_id_my", Backend::MySql, find_one,
                   "SELECT * FROM `tavrin_claimed_executions` WHERE `id` = ? LIMIT ?", 2},
        RenderCase{"find_by_process_id_pg", Backend::Postgres, held_by,
                   R"(SELECT * FROM "tavrin_claimed_executions" WHERE "process_id" = $1)", 1},
        RenderCase{"count_by_process_id_lite", Backend::Sqlite, count_held,
                   R"(SELECT COUNT(*) FROM "tavrin_claimed_executions" WHERE "process_id" = ?)", 1},
        RenderCase{"count_all_pg", Backend::Postgres, count_every,
                   R"(SELECT COUNT(*) FROM "tavrin_claimed_executions")", 0},
        RenderCase{"count_all_queue_pg", Backend::Postgres, count_in_queue,
                   R"(SELECT COUNT(*) FROM "tavrin_claimed_executions" INNER JOIN "jobs" ON )"
                   R"("tavrin_claimed_executions"."job_id" = "jobs"."id" WHERE "jobs"."queue_name" = $1)",
                   1},
        RenderCase{"count_all_class_queue_my", Backend::MySql, count_of_class_in_queue,
                   "SELECT COUNT(*) FROM `tavrin_claimed_executions` INNER JOIN `jobs` ON "
                   "`tavrin_claimed_executions`.`job_id` = `jobs`.`id` WHERE `jobs`.`class_name` = ? AND "
                   "`jobs`.`queue_name` = ?",
                   2},
        RenderCase{"delete_by_id_pg", Backend::Postgres, delete_one,
                   R"(DELETE FROM "tavrin_claimed_executions" WHERE "id" = $1)", 1}),
    test_support::render_case_name);

// MySQL has no RETURNING: the chunk is inserted, then read back by its job ids
// on the same connection, in job id order.
TEST(ClaimedStatements, MySqlReadsTheChunkBackByJobId) {
  // Records each statement's SQL and params; answer() supplies the rows that the read-back SELECT
  // receives.
  test_support::RecordingConnection conn(Backend::MySql);
  auto row = [](std::int64_t id, std::int64_t job_id) {
    return test_support::make_row(
        {{"id", id}, {"job_id", job_id}, {"process_id", std::int64_t{1}}, {"created_at", kClaimTime}});
  };
  // The rows come back in job id order (3, 5, 7) while the entries were given as 7, 3, 5; the
  // result follows the read-back, so stored[0] has id 11 and stored[2] has job 7.
  conn.answer({row(11, 3), row(12, 5), row(10, 7)});
  const std::vector<ClaimEntry> entries{{7, 1, kClaimTime}, {3, 1, kClaimTime}, {5, 1, kClaimTime}};
  const auto stored = insert_all_returning(conn, {}, entries);

  ASSERT_EQ(conn.statements().size(), 2u);
  EXPECT_EQ(conn.statements()[0].sql,
            "INSERT INTO `tavrin_claimed_executions` (`job_id`, `process_id`, `created_at`) "
            "VALUES (?, ?, ?), (?, ?, ?), (?, ?, ?)");
  EXPECT_EQ(conn.statements()[1].sql,
            "SELECT * FROM `tavrin_claimed_executions` WHERE `job_id` IN (?, ?, ?) ORDER BY `job_id` ASC");
  // The read-back binds the job ids in entry order; only its ORDER BY decides the order of the
  // result.
  EXPECT_EQ(conn.statements()[1].params, (db::Params{std::int64_t{7}, std::int64_t{3}, std::int64_t{5}}));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].id, 11);
  EXPECT_EQ(stored[2].job_id, 7);
}

// per_statement lists the bound values of each statement in the order they were sent.
struct ChunkCase {
  const char* operation;
  Backend backend;
  std::size_t items;
  std::vector<std::size_t> per_statement;
};

TEST(ClaimedStatements, BatchesAreCutWithinTheBindLimit) {
  // Each inserted row binds 3 values: 21845 rows × 3 = 65535 fills the Postgres limit exactly,
  // while 21846 rows spill one row (3 values) into a second statement; on SQLite, 333 × 3 = 999.
  for (const auto& c : {
           ChunkCase{"insert_all_returning", Backend::Postgres, 0, {}},
           ChunkCase{"insert_all_returning", Backend::Postgres, 21845, {65535}},
           ChunkCase{"insert_all_returning", Backend::Postgres, 21846, {65535, 3}},
           ChunkCase{"insert_all_returning", Backend::Sqlite, 333, {999}},
           ChunkCase{"insert_all_returning", Backend::Sqlite, 334, {999, 3}},
           // Each insert is followed by its read-back.
           ChunkCase{"insert_all_returning", Backend::MySql, 21846, {65535, 21845, 3, 1}},
           ChunkCase{"find_by_job_ids", Backend::Sqlite, 0, {}},
           ChunkCase{"find_by_job_ids", Backend::Sqlite, 1000, {999, 1}},
           ChunkCase{"find_by_job_ids", Backend::MySql, 65536, {65535, 1}},
       }) {
    SCOPED_TRACE(::testing::Message() << c.operation << " " << db::backend_name(c.backend) << " " << c.items);
    test_support::RecordingConnection conn(c.backend);
    std::vector<std::int64_t> ids(c.items);
    std::iota(ids.begin(), ids.end(), 1);
    // find_by_job_ids binds one value per id, so each chunk uses the whole limit: 1000 ids on
    // SQLite become 999 + 1.
    if (std::string_view(c.operation) == "find_by_job_ids") {
      find_by_job_ids(conn, {}, ids);
    } else {
      std::vector<ClaimEntry> entries;
      // A missing process id still binds a value, so every row costs three.
      for (auto id : ids) entries.push_back({id, std::nullopt, kClaimTime});
      insert_all_returning(conn, {}, entries);
    }
    // On MySQL, each insert chunk is followed by a SELECT binding one job id per row: 65535 values
    // (21845 rows) are followed by 21845 ids, then 3 values by 1 id.
    EXPECT_EQ(conn.bound_counts(), c.per_statement);
  }
}

// Runs against live databases; claim wraps insert_all_returning with this test's table names.
class ClaimedExecutionsTest : public test_support::JobTablesTest {
 protected:
  std::vector<Model> claim(db::Connection& c, const std::vector<ClaimEntry>& entries) {
    return insert_all_returning(c, tables_, entries);
  }
};

TEST_P(ClaimedExecutionsTest, InsertAllReturningGivesBackTheStoredRows) {
  auto c = conn();
  const auto a = add_job(*c);
  const auto b = add_job(*c);
  const auto d = add_job(*c);
  // whole_seconds trims the time, so the stored created_at compares equal after a round trip
  // through the database.
  const auto now = test_support::whole_seconds(db::now_utc());
  // The entries are out of job id order (d was added last), so the MySQL check below sees the
  // read-back reordering.
  const std::vector<ClaimEntry> entries{{d, 7, now}, {a, std::nullopt, now}, {b, 7, now}};
  std::vector<Model> stored;
  {
    db::Transaction tx(*c);
    stored = claim(*c, entries);
    tx.commit();
  }
  ASSERT_EQ(stored.size(), 3u);
  // Only MySQL is held to an order, the one from its job id read-back; the other backends are
  // matched by job id below.
  if (backend() == Backend::MySql) {
    EXPECT_EQ(stored[0].job_id, a);
    EXPECT_EQ(stored[1].job_id, b);
    EXPECT_EQ(stored[2].job_id, d);
  }
  for (const auto& entry : entries) {
    const auto row =
        std::find_if(stored.begin(), stored.end(), [&](const Model& m) { return m.job_id == entry.job_id; });
    ASSERT_NE(row, stored.end());
    EXPECT_GT(row->id, 0);
    EXPECT_EQ(row->process_id, entry.process_id);
    EXPECT_EQ(row->created_at, entry.created_at);
    // Each returned row must equal the row find_by_id loads, so the returned rows carry every
    // stored column.
    EXPECT_EQ(find_by_id(*c, tables_, row->id), *row);
  }
  // An empty batch returns no rows; the chunk test above shows it sends no statement either.
  EXPECT_TRUE(claim(*c, {}).empty());

  EXPECT_EQ(find_by_process_id(*c, tables_, 7).size(), 2u);
  EXPECT_EQ(count_by_process_id(*c, tables_, 7), 2);
  EXPECT_EQ(count_by_process_id(*c, tables_, 8), 0);
  EXPECT_TRUE(find_by_process_id(*c, tables_, 8).empty());

  // The largest stored id; an id 100 above it finds nothing.
  const auto last = std::max_element(stored.begin(), stored.end(), [](auto& l, auto& r) { return l.id < r.id; })->id;
  EXPECT_FALSE(find_by_id(*c, tables_, last + 100));
  // delete_by_id reports the rows removed: 1 the first time, then 0 once the row is gone.
  EXPECT_EQ(delete_by_id(*c, tables_, last), 1u);
  EXPECT_EQ(delete_by_id(*c, tables_, last), 0u);
}

// Job a is already claimed; the batch claims b first and then a again.
TEST_P(ClaimedExecutionsTest, AJobIsClaimedOnceOrTheBatchFails) {
  auto c = conn();
  const auto a = add_job(*c);
  const auto b = add_job(*c);
  const auto now = db::now_utc();
  claim(*c, {{a, 1, now}});
  {
    db::Transaction tx(*c);
    // The unique job_id constraint makes the batch raise DbError of kind UniqueViolation.
    try {
      claim(*c, {{b, 1, now}, {a, 2, now}});
      ADD_FAILURE() << "a job claimed twice";
    } catch (const db::DbError& e) {
      EXPECT_EQ(e.kind(), db::ErrorKind::UniqueViolation);
    }
  }
  // The transaction is never committed; only a's earlier claim is expected to remain, and b's row
  // from the failed batch is not kept even though it came first.
  EXPECT_EQ(count_all(*c, tables_, {}, {}), 1);
  EXPECT_EQ(count_by_process_id(*c, tables_, 2), 0);
}

// X in q1 and Y in q2 are claimed, while X in q2 is a job with no claim, so the counts through the
// join include only claimed jobs.
TEST_P(ClaimedExecutionsTest, CountAllFiltersOnTheClaimedJobsRow) {
  auto c = conn();
  const auto now = db::now_utc();
  claim(*c, {{add_job(*c, "X", "q1"), 1, now}, {add_job(*c, "Y", "q2"), 1, now}});
  add_job(*c, "X", "q2");  // not claimed

  struct Case {
    std::optional<std::string> class_name, queue_name;
    std::int64_t count;
  };
  // An empty string is still a filter, not an absent one: "" matches no class or queue, so those
  // cases count 0.
  for (const auto& k : {Case{{}, {}, 2}, Case{"X", {}, 1}, Case{{}, "q2", 1}, Case{"X", "q2", 0}, Case{"Y", "q2", 1},
                        Case{"", {}, 0}, Case{{}, "", 0}}) {
    EXPECT_EQ(count_all(*c, tables_, k.class_name, k.queue_name), k.count)
        << k.class_name.value_or("-") << " " << k.queue_name.value_or("-");
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ClaimedExecutionsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::claimed_executions
