// Statements of the ready executions table.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "db/transaction.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/recording_connection.hpp"
#include "query_builder/statement_render_test.hpp"

namespace tavrin::query_builder::ready_executions {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;

// kTwoQueues is bound in the order given. kThreeQueues gives three placeholders in the IN list.
const std::vector<std::string> kTwoQueues{"default", "mailers"};
const std::vector<std::string> kThreeQueues{"a", "b", "c"};

// insert_one adds one row for job 7 in queue "q" with priority 1, binding four values. insert_two
// puts two rows into one multi-row VALUES list, binding eight.
void insert_one(db::Connection& c, const query_builder::TableConfig& t) { insert(c, t, 7, "q", 1, db::now_utc()); }
void insert_two(db::Connection& c, const query_builder::TableConfig& t) {
  const std::vector<ReadyEntry> rows{{7, "q", 1}, {8, "q", 2}};
  insert_all(c, t, rows, db::now_utc());
}
void delete_one(db::Connection& c, const query_builder::TableConfig& t) { delete_by_id(c, t, 7); }
void delete_two(db::Connection& c, const query_builder::TableConfig& t) {
  const std::vector<std::int64_t> ids{7, 8};
  delete_by_ids(c, t, ids);
}
// A std::nullopt queue drops the WHERE clause. That leaves the double space before ORDER BY in the
// expected texts.
void next_any_skip_locked(db::Connection& c, const query_builder::TableConfig& t) {
  find_one_for_update(c, t, std::nullopt, true);
}
void next_in_queue_skip_locked(db::Connection& c, const query_builder::TableConfig& t) {
  find_one_for_update(c, t, "q", true);
}
// Without skip-locked, MySQL forces the queue/priority/job index for a single-queue fetch. The
// multi-queue MySQL fetch forces the priority/job index instead.
void next_in_queue_locked(db::Connection& c, const query_builder::TableConfig& t) { find_one_for_update(c, t, "q", false); }
void many_in_queue_skip_locked(db::Connection& c, const query_builder::TableConfig& t) {
  find_many_for_update(c, t, "q", 5, true);
}
void many_any_locked(db::Connection& c, const query_builder::TableConfig& t) {
  find_many_for_update(c, t, std::nullopt, 5, false);
}
void many_in_two_queues_skip_locked(db::Connection& c, const query_builder::TableConfig& t) {
  find_many_in_queues_for_update(c, t, kTwoQueues, 5, true);
}
void many_in_three_queues_locked(db::Connection& c, const query_builder::TableConfig& t) {
  find_many_in_queues_for_update(c, t, kThreeQueues, 5, false);
}
// The prefix "team_a" contains an underscore, so the rendered LIKE must escape it. SQLite renders
// a recursive range scan over queue_name instead of LIKE.
void matching(db::Connection& c, const query_builder::TableConfig& t) { find_matching_queue_names(c, t, "team_a"); }
void all_names(db::Connection& c, const query_builder::TableConfig& t) { find_all_queue_names(c, t); }
void per_queue(db::Connection& c, const query_builder::TableConfig& t) { count_by_queue(c, t); }

// The default table name, as the texts of the locked fetches are usually shown.
INSTANTIATE_TEST_SUITE_P(
    Ready, StatementRenderTest,
    ::testing::Values(
        RenderCase{"insert_pg", Backend::Postgres, insert_one,
                   R"(INSERT INTO "tavrin_ready_executions" ("job_id", "queue_name", "priority", "created_at") )"
                   R"(VALUES ($1, $2, $3, $4) RETURNING "id")",
                   4, true},
        RenderCase{"insert_my", Backend::MySql, insert_one,
                   "INSERT INTO `tavrin_ready_executions` (`job_id`, `queue_name`, `priority`, `created_at`) "
                   "VALUES (?, ?, ?, ?)",
                   4},
        RenderCase{"insert_all_lite", Backend::Sqlite, insert_two,
                   R"(INSERT INTO "tavrin_ready_executions" ("job_id", "queue_name", "priority", "created_at") )"
                   R"(VALUES (?, ?, ?, ?), (?, ?, ?, ?))",
                   8},
        RenderCase{"delete_by_id_my", Backend::MySql, delete_one,
                   "DELETE FROM `tavrin_ready_executions` WHERE `id` = ?", 1},
        RenderCase{"delete_by_ids_pg", Backend::Postgres, delete_two,
                   R"(DELETE FROM "tavrin_ready_executions" WHERE "id" IN ($1, $2))", 2},
        RenderCase{"next_any_lite", Backend::Sqlite, next_any_skip_locked,
                   R"(SELECT * FROM "tavrin_ready_executions"  ORDER BY "priority" ASC, "job_id" ASC LIMIT 1 )", 0},
        RenderCase{"next_any_pg", Backend::Postgres, next_any_skip_locked,
                   R"(SELECT * FROM "tavrin_ready_executions"  ORDER BY "priority" ASC, "job_id" ASC LIMIT 1 )"
                   R"(FOR UPDATE SKIP LOCKED)",
                   0},
        RenderCase{"next_in_queue_pg", Backend::Postgres, next_in_queue_skip_locked,
                   R"(SELECT * FROM "tavrin_ready_executions" WHERE "queue_name" = $1 ORDER BY "priority" ASC, )"
                   R"("job_id" ASC LIMIT 1 FOR UPDATE SKIP LOCKED)",
                   1},
        RenderCase{"next_in_queue_locked_my", Backend::MySql, next_in_queue_locked,
                   "SELECT * FROM `tavrin_ready_executions` FORCE INDEX "
                   "(`idx_tavrin_ready_executions_queue_priority_job`) WHERE `queue_name` = ? ORDER BY `priority` "
                   "ASC, `job_id` ASC LIMIT 1 FOR UPDATE",
                   1},
        RenderCase{"next_in_queue_locked_lite", Backend::Sqlite, next_in_queue_locked,
                   R"(SELECT * FROM "tavrin_ready_executions" WHERE "queue_name" = ? ORDER BY "priority" ASC, )"
                   R"("job_id" ASC LIMIT 1 )",
                   1},
        RenderCase{"many_in_queue_pg", Backend::Postgres, many_in_queue_skip_locked,
                   R"(SELECT * FROM "tavrin_ready_executions" WHERE "queue_name" = $1 ORDER BY "priority" ASC, )"
                   R"("job_id" ASC LIMIT $2 FOR UPDATE SKIP LOCKED)",
                   2},
        RenderCase{"many_in_queue_lite", Backend::Sqlite, many_in_queue_skip_locked,
                   R"(SELECT * FROM "tavrin_ready_executions" WHERE "queue_name" = ? ORDER BY "priority" ASC, )"
                   R"("job_id" ASC LIMIT ? )",
                   2},
        RenderCase{"many_any_locked_pg", Backend::Postgres, many_any_locked,
                   R"(SELECT * FROM "tavrin_ready_executions"  ORDER BY "priority" ASC, "job_id" ASC LIMIT $1 )"
                   R"(FOR UPDATE)",
                   1},
        RenderCase{"two_queues_pg", Backend::Postgres, many_in_two_queues_skip_locked,
                   R"(SELECT * FROM "tavrin_ready_executions" WHERE "queue_name" IN ($1, $2) ORDER BY "priority" )"
                   R"(ASC, "job_id" ASC LIMIT $3 FOR UPDATE SKIP LOCKED)",
                   3},
        RenderCase{"two_queues_my", Backend::MySql, many_in_two_queues_skip_locked,
                   "SELECT * FROM `tavrin_ready_executions` FORCE INDEX (`idx_tavrin_ready_executions_priority_job`) "
                   "WHERE `queue_name` IN (?, ?) ORDER BY `priority` ASC, `job_id` ASC LIMIT ? FOR UPDATE SKIP LOCKED",
                   3},
        RenderCase{"three_queues_locked_pg", Backend::Postgres, many_in_three_queues_locked,
                   R"(SELECT * FROM "tavrin_ready_executions" WHERE "queue_name" IN ($1, $2, $3) ORDER BY )"
                   R"("priority" ASC, "job_id" ASC LIMIT $4 FOR UPDATE)",
                   4},
        RenderCase{"matching_pg", Backend::Postgres, matching,
                   R"(SELECT DISTINCT "queue_name" FROM "tavrin_ready_executions" WHERE "queue_name" LIKE $1 )"
                   R"(ESCAPE '\' ORDER BY "queue_name" ASC)",
                   1},
        RenderCase{"matching_lite", Backend::Sqlite, matching,
                   "WITH RECURSIVE t(v) AS (\n"
                   R"(    SELECT (SELECT "queue_name" FROM "tavrin_ready_executions" WHERE "queue_name" >= ? AND )"
                   R"("queue_name" < ? ORDER BY "queue_name" ASC LIMIT 1))" "\n"
                   "    UNION ALL\n"
                   R"(    SELECT (SELECT "queue_name" FROM "tavrin_ready_executions" WHERE "queue_name" > t.v AND )"
                   R"("queue_name" < ? ORDER BY "queue_name" ASC LIMIT 1))" "\n"
                   "    FROM t WHERE t.v IS NOT NULL\n"
                   ")\n"
                   R"(SELECT v AS "queue_name" FROM t WHERE v IS NOT NULL ORDER BY v ASC)",
                   3},
        RenderCase{"matching_my", Backend::MySql, matching,
                   "SELECT DISTINCT `queue_name` FROM `tavrin_ready_executions` WHERE `queue_name` LIKE ? "
                   "ESCAPE CHAR(92) ORDER BY `queue_name` ASC",
                   1},
        RenderCase{"all_names_my", Backend::MySql, all_names,
                   "SELECT DISTINCT `queue_name` FROM `tavrin_ready_executions` ORDER BY `queue_name` ASC", 0},
        RenderCase{"per_queue_pg", Backend::Postgres, per_queue,
                   R"(SELECT "queue_name", COUNT("queue_name") AS "count" FROM "tavrin_ready_executions" )"
                   R"(GROUP BY "queue_name")",
                   0}),
    test_support::render_case_name);

// An empty TableConfig gives the default table names. The queue names are bound first, in list
// order, followed by the limit as an int64. Without skip-locked, the same order holds for a single
// queue.
TEST(ReadyStatements, BindsQueuesInTheGivenOrderThenTheLimit) {
  test_support::RecordingConnection conn(Backend::Postgres);
  find_many_in_queues_for_update(conn, {}, kTwoQueues, 5, true);
  find_many_for_update(conn, {}, "q", 3, true);
  EXPECT_EQ(conn.statements()[0].params,
            (db::Params{std::string("default"), std::string("mailers"), std::int64_t{5}}));
  EXPECT_EQ(conn.statements()[1].params, (db::Params{std::string("q"), std::int64_t{3}}));
}

// Each _, % and backslash in the prefix gets a backslash before it, and one % is appended. "50%"
// becomes 50\%%, and the empty prefix becomes just %, which matches every name.
TEST(ReadyStatements, PrefixIsMatchedLiterally) {
  for (const auto& [prefix, pattern] : {std::pair{"team_a", "team\\_a%"}, std::pair{"50%", "50\\%%"},
                                        std::pair{"a\\b", "a\\\\b%"}, std::pair{"", "%"}}) {
    test_support::RecordingConnection conn(Backend::MySql);
    find_matching_queue_names(conn, {}, prefix);
    EXPECT_EQ(conn.statements()[0].params, db::Params{std::string(pattern)}) << prefix;
  }
}

// per_statement lists the number of bound values of each statement, in order. An empty list means
// no statement was run at all.
struct ChunkCase {
  const char* operation;
  Backend backend;
  std::size_t items;
  std::vector<std::size_t> per_statement;
};

// Insert rows all share one entry, and delete ids run from 1 to items. Any other operation fetches
// with items copies of "q" and a limit of 1.
void run_chunked(const ChunkCase& c, db::Connection& conn) {
  const std::string op = c.operation;
  if (op == "insert_all") {
    std::vector<ReadyEntry> rows(c.items, ReadyEntry{1, "q", 0});
    insert_all(conn, {}, rows, db::now_utc());
  } else if (op == "delete_by_ids") {
    std::vector<std::int64_t> ids(c.items);
    std::iota(ids.begin(), ids.end(), 1);
    delete_by_ids(conn, {}, ids);
  } else {
    std::vector<std::string> queues(c.items, "q");
    find_many_in_queues_for_update(conn, {}, queues, 1, true);
  }
}

// Each insert row binds four values. On Postgres or MySQL, 16383 rows need 65532 values and fit in
// one statement, while 16384 rows split into 65532 + 4. On SQLite, 249 rows give 996 and 250 rows
// give 996 + 4. Deletes bind one value per id: SQLite splits 1000 ids into 999 + 1, MySQL keeps
// 65535 in one statement, and Postgres splits 65536 into 65535 + 1. Empty lists run nothing,
// including a fetch with no queues.
TEST(ReadyStatements, ListsAreCutWithinTheBindLimit) {
  for (const auto& c : {
           ChunkCase{"insert_all", Backend::Postgres, 0, {}},
           ChunkCase{"insert_all", Backend::Postgres, 16383, {65532}},
           ChunkCase{"insert_all", Backend::Postgres, 16384, {65532, 4}},
           ChunkCase{"insert_all", Backend::MySql, 16384, {65532, 4}},
           ChunkCase{"insert_all", Backend::Sqlite, 249, {996}},
           ChunkCase{"insert_all", Backend::Sqlite, 250, {996, 4}},
           ChunkCase{"delete_by_ids", Backend::Sqlite, 0, {}},
           ChunkCase{"delete_by_ids", Backend::Sqlite, 1000, {999, 1}},
           ChunkCase{"delete_by_ids", Backend::MySql, 65535, {65535}},
           ChunkCase{"delete_by_ids", Backend::Postgres, 65536, {65535, 1}},
           ChunkCase{"in_queues", Backend::Postgres, 0, {}},
       }) {
    SCOPED_TRACE(::testing::Message() << c.operation << " " << db::backend_name(c.backend) << " " << c.items);
    test_support::RecordingConnection conn(c.backend);
    run_chunked(c, conn);
    EXPECT_EQ(conn.bound_counts(), c.per_statement);
  }
}

// Two hundred fifty rows on SQLite split into two statements. params[3] is the created_at of each
// chunk's first row, and it must match across chunks.
TEST(ReadyStatements, InsertAllStampsEveryChunkWithOneTime) {
  test_support::RecordingConnection conn(Backend::Sqlite);
  std::vector<ReadyEntry> rows(250, ReadyEntry{1, "q", 0});
  insert_all(conn, {}, rows, db::now_utc());
  ASSERT_EQ(conn.statements().size(), 2u);
  EXPECT_EQ(conn.statements()[0].params[3], conn.statements()[1].params[3]);
}

class ReadyExecutionsTest : public test_support::JobTablesTest {
 protected:
  // Unlike ids_of elsewhere, job_ids keeps the fetch order, because that order is what these tests
  // check.
  static std::vector<std::int64_t> job_ids(const std::vector<Model>& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.job_id);
    return ids;
  }
};

// The rows' priorities are b:5, a:1, b:1, c:0 and a:1. Ordering by priority, then job id, gives
// job[3], job[1], job[2], job[4], job[0]. The expected orders take the job ids as ascending in
// creation order.
TEST_P(ReadyExecutionsTest, FetchesComeInPriorityThenJobOrder) {
  auto c = conn();
  std::vector<std::int64_t> job(5);
  for (auto& id : job) id = add_job(*c);
  const std::vector<ReadyEntry> ready{
      {job[0], "b", 5}, {job[1], "a", 1}, {job[2], "b", 1}, {job[3], "c", 0}, {job[4], "a", 1}};
  std::vector<std::int64_t> ids;
  for (const auto& r : ready) ids.push_back(insert(*c, tables_, r.job_id, r.queue_name, r.priority, db::now_utc()));
  // The ready ids must come out positive, ascending and distinct in insert order.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()) && ids.front() > 0 &&
              std::adjacent_find(ids.begin(), ids.end()) == ids.end());

  const std::vector<std::string> b_then_a{"b", "a"};
  const std::vector<std::string> a_then_b{"a", "b"};
  // Both lock modes must produce the same orders. Each pass runs its fetches inside a transaction
  // scoped to that pass.
  for (bool skip_locked : {true, false}) {
    SCOPED_TRACE(skip_locked);
    db::Transaction tx(*c);
    const auto first = find_one_for_update(*c, tables_, std::nullopt, skip_locked).value();
    EXPECT_EQ(first.job_id, job[3]);
    EXPECT_EQ(first.id, ids[3]);
    EXPECT_EQ(first.queue_name, "c");
    EXPECT_EQ(find_one_for_update(*c, tables_, "a", skip_locked)->job_id, job[1]);
    EXPECT_FALSE(find_one_for_update(*c, tables_, "none", skip_locked));
    // With a limit of 3, the fetch takes job[3], job[1] and job[2]. job[4] ties at priority 1 but
    // loses on its larger job id.
    EXPECT_EQ(job_ids(find_many_for_update(*c, tables_, std::nullopt, 3, skip_locked)),
              (std::vector<std::int64_t>{job[3], job[1], job[2]}));
    EXPECT_EQ(job_ids(find_many_for_update(*c, tables_, "b", 10, skip_locked)),
              (std::vector<std::int64_t>{job[2], job[0]}));
    // Rows from queues a and b are merged by priority, then job id, whatever order the queues are
    // listed in. An empty queue list returns nothing, as the chunk test shows no statement is run.
    const std::vector<std::int64_t> across{job[1], job[2], job[4], job[0]};
    EXPECT_EQ(job_ids(find_many_in_queues_for_update(*c, tables_, b_then_a, 10, skip_locked)), across);
    EXPECT_EQ(job_ids(find_many_in_queues_for_update(*c, tables_, a_then_b, 10, skip_locked)), across);
    EXPECT_TRUE(find_many_in_queues_for_update(*c, tables_, {}, 10, skip_locked).empty());
  }

  // A job may have only one ready row. A second one, even in another queue with another priority,
  // must fail as a unique violation.
  try {
    insert(*c, tables_, job[0], "b", 0, db::now_utc());
    ADD_FAILURE() << "a second ready row for one job";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::UniqueViolation);
  }
}

// An empty insert_all is a no-op. The three rows inserted together share one created_at. stored[2]
// is the "b" row, since it has the largest job id among equal priorities.
TEST_P(ReadyExecutionsTest, InsertAllDeleteAndCountPerQueue) {
  auto c = conn();
  EXPECT_TRUE(count_by_queue(*c, tables_).empty());
  insert_all(*c, tables_, {}, db::now_utc());
  const std::vector<ReadyEntry> rows{{add_job(*c), "a", 0}, {add_job(*c), "a", 0}, {add_job(*c), "b", 0}};
  insert_all(*c, tables_, rows, db::now_utc());
  const auto stored = find_many_for_update(*c, tables_, std::nullopt, 10, false);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].created_at, stored[2].created_at);
  using Counts = std::unordered_map<std::string, std::int64_t>;
  EXPECT_EQ(count_by_queue(*c, tables_), (Counts{{"a", 2}, {"b", 1}}));

  // An id 100 past the last row matches nothing. delete_by_ids counts only the rows that existed,
  // so the real id plus the missing one reports 1.
  EXPECT_EQ(delete_by_id(*c, tables_, stored[2].id + 100), 0u);
  const std::vector<std::int64_t> b_and_missing{stored[2].id, stored[2].id + 100};
  EXPECT_EQ(delete_by_ids(*c, tables_, b_and_missing), 1u);
  EXPECT_EQ(count_by_queue(*c, tables_), (Counts{{"a", 2}}));
  EXPECT_EQ(delete_by_id(*c, tables_, stored[0].id), 1u);
  EXPECT_EQ(delete_by_ids(*c, tables_, {}), 0u);
  EXPECT_EQ(count_by_queue(*c, tables_), (Counts{{"a", 1}}));
}

// teamXa would match team_a if _ acted as a wildcard, and 50x would match 50% if % did. MySQL runs
// under both NO_BACKSLASH_ESCAPES and DEFAULT. Its rendered ESCAPE CHAR(92) must work either way.
// Other backends run once, with an empty mode that skips the SET.
TEST_P(ReadyExecutionsTest, QueueNamesMatchThePrefixLiterallyInEverySqlMode) {
  auto c = conn();
  const std::vector<std::string> names{"team_a", "teamXa", "team_alpha", "50%", "50x", "a\\b", "ab"};
  for (const auto& name : names) insert(*c, tables_, add_job(*c), name, 0, db::now_utc());
  const std::vector<std::string> modes =
      backend() == Backend::MySql ? std::vector<std::string>{"NO_BACKSLASH_ESCAPES", "DEFAULT"}
                                  : std::vector<std::string>{""};
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode);
    // DEFAULT is passed as a keyword without quotes, while a named mode is quoted as a string.
    if (!mode.empty()) c->execute("SET SESSION sql_mode = " + (mode == "DEFAULT" ? mode : "'" + mode + "'"));
    db::Transaction tx(*c);
    EXPECT_EQ(sorted(find_matching_queue_names(*c, tables_, "team_a")),
              (std::vector<std::string>{"team_a", "team_alpha"}));
    EXPECT_EQ(find_matching_queue_names(*c, tables_, "50%"), (std::vector<std::string>{"50%"}));
    // The prefix "a" followed by a backslash must match only a\b, not ab.
    EXPECT_EQ(find_matching_queue_names(*c, tables_, "a\\"), (std::vector<std::string>{"a\\b"}));
    EXPECT_TRUE(find_matching_queue_names(*c, tables_, "x").empty());
    EXPECT_EQ(sorted(find_matching_queue_names(*c, tables_, "")), sorted(names));
    EXPECT_EQ(sorted(find_all_queue_names(*c, tables_)), sorted(names));
  }
}

// The duplicate "b" appears once, and names come back ascending without the test sorting them.
TEST_P(ReadyExecutionsTest, QueueNamesComeAscendingAndOnce) {
  auto c = conn();
  EXPECT_TRUE(find_all_queue_names(*c, tables_).empty());
  for (const char* name : {"b", "a", "b"}) insert(*c, tables_, add_job(*c), name, 0, db::now_utc());
  EXPECT_EQ(find_all_queue_names(*c, tables_), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(find_matching_queue_names(*c, tables_, ""), (std::vector<std::string>{"a", "b"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadyExecutionsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::ready_executions
