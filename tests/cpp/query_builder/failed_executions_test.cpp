// Statements of the failed executions table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>

#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/failed_executions.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/recording_connection.hpp"
#include "query_builder/statement_render_test.hpp"

namespace tavrin::query_builder::failed_executions {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;
using namespace std::chrono_literals;

// A fixed instant one day after a default Timestamp, used only for rendering.
const db::Timestamp kDay = db::Timestamp{} + 24h;

// Every filter is set, so find_all renders all five conditions: class, queue, since, until and
// error pattern, in that order.
Filter every_filter() { return {"C", "q", kDay, kDay + 1h, "%Timeout%"}; }

// The render cases show this insert ignores a conflict on job_id; only Postgres adds RETURNING
// "id".
void insert_one(db::Connection& c, const query_builder::TableConfig& t) { insert(c, t, 7, "boom", db::now_utc()); }
void find_job(db::Connection& c, const query_builder::TableConfig& t) { find_by_job_id(c, t, 7); }
void find_unfiltered(db::Connection& c, const query_builder::TableConfig& t) { find_all(c, t, {}); }
void find_filtered(db::Connection& c, const query_builder::TableConfig& t) { find_all(c, t, every_filter()); }
void count_by_queue(db::Connection& c, const query_builder::TableConfig& t) { count_all(c, t, {.queue_name = "q"}); }
void count_by_error(db::Connection& c, const query_builder::TableConfig& t) {
  Filter f;
  f.error_pattern = "%x%";
  count_all(c, t, f);
}
// With no upper bound only the >= condition is rendered.
void count_since(db::Connection& c, const query_builder::TableConfig& t) { count_created_in_range(c, t, kDay, {}); }
void count_between(db::Connection& c, const query_builder::TableConfig& t) {
  count_created_in_range(c, t, kDay, kDay + 1h);
}
void delete_job(db::Connection& c, const query_builder::TableConfig& t) { delete_by_job_id(c, t, 7); }
void delete_jobs(db::Connection& c, const query_builder::TableConfig& t) {
  const std::vector<std::int64_t> ids{1, 2, 3};
  delete_by_job_ids(c, t, ids);
}

// find_all names the failed table's columns, qualified, so a join with jobs adds no jobs columns
// to its rows.
#define FAILED_COLUMNS R"("failed"."id", "failed"."job_id", "failed"."error", "failed"."created_at")"

// find_all's upper bound renders inclusive (<=), while count_created_in_range excludes its end
// (<).
INSTANTIATE_TEST_SUITE_P(
    Failed, StatementRenderTest,
    ::testing::Values(
        RenderCase{"insert_if_absent_pg", Backend::Postgres, insert_one,
                   R"(INSERT INTO "failed" ("job_id", "error", "created_at") VALUES ($1, $2, $3) )"
                   R"(ON CONFLICT ("job_id") DO NOTHING RETURNING "id")",
                   3},
        RenderCase{"insert_if_absent_my", Backend::MySql, insert_one,
                   "INSERT INTO `failed` (`job_id`, `error`, `created_at`) VALUES (?, ?, ?) "
                   "ON DUPLICATE KEY UPDATE `job_id` = `job_id`",
                   3},
        RenderCase{"insert_if_absent_lite", Backend::Sqlite, insert_one,
                   R"(INSERT INTO "failed" ("job_id", "error", "created_at") VALUES (?, ?, ?) )"
                   R"(ON CONFLICT ("job_id") DO NOTHING)",
                   3},
        RenderCase{"find_by_job_pg", Backend::Postgres, find_job,
                   R"(SELECT * FROM "failed" WHERE "job_id" = $1 LIMIT $2)", 2},
        RenderCase{"find_all_unfiltered_needs_no_join_lite", Backend::Sqlite, find_unfiltered,
                   "SELECT " FAILED_COLUMNS R"( FROM "failed")", 0},
        RenderCase{"find_all_every_filter_pg", Backend::Postgres, find_filtered,
                   "SELECT " FAILED_COLUMNS R"( FROM "failed" INNER JOIN "jobs" ON "failed"."job_id" = "jobs"."id" )"
                   R"(WHERE "jobs"."class_name" = $1 AND "jobs"."queue_name" = $2 AND "failed"."created_at" >= $3 )"
                   R"(AND "failed"."created_at" <= $4 AND "failed"."error" LIKE $5 ESCAPE '\')",
                   5},
        RenderCase{"count_by_queue_joins_my", Backend::MySql, count_by_queue,
                   "SELECT COUNT(*) FROM `failed` INNER JOIN `jobs` ON `failed`.`job_id` = `jobs`.`id` "
                   "WHERE `jobs`.`queue_name` = ?",
                   1},
        RenderCase{"count_by_error_my", Backend::MySql, count_by_error,
                   "SELECT COUNT(*) FROM `failed` WHERE `failed`.`error` LIKE ? ESCAPE CHAR(92)", 1},
        RenderCase{"count_since_pg", Backend::Postgres, count_since,
                   R"(SELECT COUNT(*) FROM "failed" WHERE "created_at" >= $1)", 1},
        RenderCase{"count_between_lite", Backend::Sqlite, count_between,
                   R"(SELECT COUNT(*) FROM "failed" WHERE "created_at" >= ? AND "created_at" < ?)", 2},
        RenderCase{"delete_by_job_my", Backend::MySql, delete_job, "DELETE FROM `failed` WHERE `job_id` = ?", 1},
        RenderCase{"delete_by_jobs_pg", Backend::Postgres, delete_jobs,
                   R"(DELETE FROM "failed" WHERE "job_id" IN ($1, $2, $3))", 3}),
    test_support::render_case_name);

// statement_sizes lists the params of each DELETE in the order it was sent.
struct ChunkCase {
  Backend backend;
  std::size_t ids;
  std::vector<std::size_t> statement_sizes;
};

class DeleteByJobIdsChunks : public ::testing::TestWithParam<ChunkCase> {};

// The ids are 1..n, and joining every statement's params must give back the input in order.
TEST_P(DeleteByJobIdsChunks, StaysWithinTheBoundValueLimit) {
  const auto& c = GetParam();
  test_support::RecordingConnection conn(c.backend);
  std::vector<std::int64_t> ids(c.ids);
  std::iota(ids.begin(), ids.end(), 1);
  const auto deleted = delete_by_job_ids(conn, query_builder::TableConfig{}, ids);
  std::vector<std::size_t> sizes;
  std::vector<std::int64_t> sent;
  for (const auto& s : conn.statements()) {
    sizes.push_back(s.params.size());
    // Each param must be an int64 job id; std::get throws on any other kind.
    for (const auto& v : s.params) sent.push_back(std::get<std::int64_t>(v));
  }
  EXPECT_EQ(sizes, c.statement_sizes);
  EXPECT_EQ(sent, ids);
  EXPECT_EQ(deleted, c.statement_sizes.size());  // the recording connection reports 1 per statement
}

// 999 ids fill one SQLite statement and 1000 spill 1 over; on Postgres, 65536 ids split into 65535
// + 1.
INSTANTIATE_TEST_SUITE_P(Limits, DeleteByJobIdsChunks,
                         ::testing::Values(ChunkCase{Backend::Sqlite, 0, {}}, ChunkCase{Backend::Sqlite, 999, {999}},
                                           ChunkCase{Backend::Sqlite, 1000, {999, 1}},
                                           ChunkCase{Backend::MySql, 65535, {65535}},
                                           ChunkCase{Backend::Postgres, 65536, {65535, 1}}));

// Four failures ten seconds apart from t0:
//   a: class A, queue q1, "TimeoutError: took too long"
//   b: class A, queue q2, "ValueError"
//   c: class B, queue q1, no error text
//   d: class B, queue q2, "50% TimeoutError"
class FailedExecutionsTest : public test_support::JobTablesTest {
 protected:
  // Each failure's created_at is rewritten to t0 + 10s × index, giving a = t0, b = t0+10s, c =
  // t0+20s, d = t0+30s, so the time filters see fixed values.
  void seed(db::Connection& c) {
    const std::tuple<const char*, const char*, const char*, std::optional<std::string>> rows[] = {
        {"a", "A", "q1", "TimeoutError: took too long"},
        {"b", "A", "q2", "ValueError"},
        {"c", "B", "q1", std::nullopt},
        {"d", "B", "q2", "50% TimeoutError"}};
    auto at = t0_;
    for (const auto& [name, class_name, queue, error] : rows) {
      const auto job = add_job(c, class_name, queue);
      insert(c, tables_, job, error, db::now_utc());
      // insert is given now_utc, so the fixed time is applied afterwards with a separate update.
      execute_update(c, Update::table_(tables_.failed_executions)
                            .set("created_at", at)
                            .and_where(eq(col("job_id"), job)));
      names_[job] = name;
      at += 10s;
    }
  }
  // The seeded names of the rows, in name order.
  std::string names_of(const std::vector<Model>& rows) {
    // The names are concatenated and sorted, so the expected string does not depend on row order;
    // rows d and a give "ad".
    std::string out;
    for (const auto& r : rows) out += names_.at(r.job_id);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Finds the seeded job whose name starts with the letter, or 0 if there is none.
  std::int64_t job_of(char name) {
    for (const auto& [job, n] : names_) {
      if (n[0] == name) return job;
    }
    return 0;
  }

  // A time one hour back, trimmed to whole seconds so the stored times and the bounds compare
  // exactly.
  const db::Timestamp t0_ = test_support::whole_seconds(db::now_utc() - 1h);
  // Maps each seeded job id to its one-letter name.
  std::map<std::int64_t, std::string> names_;
};

TEST_P(FailedExecutionsTest, InsertKeepsTheFirstFailureOfAJob) {
  auto c = conn();
  const auto job = add_job(*c);
  const auto other_job = add_job(*c);
  EXPECT_FALSE(find_by_job_id(*c, tables_, job).has_value());

  const auto id = insert(*c, tables_, job, "first", db::now_utc());
  ASSERT_GT(id, 0);
  const auto first = find_by_job_id(*c, tables_, job);
  // A second failure for the same job is a no-op that returns 0 and leaves the first row
  // unchanged.
  EXPECT_EQ(insert(*c, tables_, job, "second", db::now_utc()), 0);
  EXPECT_EQ(find_by_job_id(*c, tables_, job), first);
  EXPECT_EQ(first->id, id);
  EXPECT_EQ(first->error, "first");

  // After a no-op duplicate the connection still reports the next insert's own id.
  const auto other_id = insert(*c, tables_, other_job, std::nullopt, db::now_utc());
  const auto other = find_by_job_id(*c, tables_, other_job);
  EXPECT_EQ(other->id, other_id);
  // A missing error is stored as NULL, not as an empty string.
  EXPECT_FALSE(other->error.has_value());
}

TEST_P(FailedExecutionsTest, FindAllAndCountAllApplyEveryFilter) {
  auto c = conn();
  // The LIKE escape must not depend on the server's SQL mode.
  if (backend() == Backend::MySql) c->execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  seed(*c);
  struct Case {
    Filter filter;
    std::string expected;
  };
  // Traced against the seed: until t0+20s includes c at exactly t0+20s, giving "abc"; "%" skips
  // c's NULL error, giving "abd"; "50\\%%" is a literal 50% prefix; and the empty pattern matches
  // no stored error.
  const Case cases[] = {
      {{}, "abcd"},
      {{.class_name = "A"}, "ab"},
      {{.queue_name = "q1"}, "ac"},
      {{.class_name = "B", .queue_name = "q2"}, "d"},
      {{.class_name = ""}, ""},
      {{.created_since = t0_ + 10s}, "bcd"},
      {{.created_until = t0_ + 20s}, "abc"},
      {{.created_since = t0_ + 10s, .created_until = t0_ + 20s}, "bc"},
      {{.error_pattern = "%TimeoutError%"}, "ad"},
      {{.error_pattern = "50\\%%"}, "d"},
      {{.error_pattern = "%"}, "abd"},
      {{.error_pattern = ""}, ""},
      {{.class_name = "B", .error_pattern = "%TimeoutError%"}, "d"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(names_of(find_all(*c, tables_, cases[i].filter)), cases[i].expected) << "case " << i;
    // For every filter, count_all must agree with the rows find_all returns.
    EXPECT_EQ(count_all(*c, tables_, cases[i].filter), std::ssize(cases[i].expected)) << "case " << i;
  }
}

TEST_P(FailedExecutionsTest, CountCreatedInRangeIncludesFromAndExcludesTo) {
  auto c = conn();
  seed(*c);
  // [t0, t0+30s) holds a, b and c, leaving out d at exactly t0+30s; from t0+10s with no end gives
  // b, c and d; from t0+31s gives none.
  EXPECT_EQ(count_created_in_range(*c, tables_, t0_, t0_ + 30s), 3);
  EXPECT_EQ(count_created_in_range(*c, tables_, t0_ + 10s, std::nullopt), 3);
  EXPECT_EQ(count_created_in_range(*c, tables_, t0_ + 31s, std::nullopt), 0);
}

TEST_P(FailedExecutionsTest, DeletesCountOnlyRowsThatExisted) {
  auto c = conn();
  seed(*c);
  EXPECT_EQ(delete_by_job_id(*c, tables_, job_of('a')), 1u);
  // The row is already gone, so the second delete reports 0.
  EXPECT_EQ(delete_by_job_id(*c, tables_, job_of('a')), 0u);
  EXPECT_EQ(delete_by_job_ids(*c, tables_, std::vector<std::int64_t>{}), 0u);

  // One id past what a statement may bind, with the existing rows at both ends.
  std::vector<std::int64_t> ids(chunk_size(backend()) + 1);
  std::iota(ids.begin(), ids.end(), job_of('d') + 1);
  ids.front() = job_of('a');
  ids[ids.size() - 2] = job_of('b');
  ids.back() = job_of('c');
  // a was deleted above, so only b and c remain to be removed, giving 2.
  EXPECT_EQ(delete_by_job_ids(*c, tables_, ids), 2u);
  // Only d's failure is left.
  EXPECT_EQ(names_of(find_all(*c, tables_, {})), "d");
}

INSTANTIATE_TEST_SUITE_P(Backends, FailedExecutionsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::failed_executions
