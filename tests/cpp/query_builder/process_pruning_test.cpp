// Statements that find and remove the rows of dead processes.
#include "query_builder/process_pruning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "query_builder/processes.hpp"
#include "query_builder/statement_render_test.hpp"
#include "support/job_tables_fixture.hpp"

namespace tavrin::query_builder::processes {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;
using namespace std::chrono_literals;

// The cutoff is taken once, when the program starts. The render cases compare only the text and
// the count of bound values, so its exact value never matters.
const db::Timestamp kCutoff = db::now_utc();

// The locked variant excludes process 7 and asks for skip-locked, which gives two bound values.
// SQLite keeps the exclusion but renders no lock clause. In the plain variant, std::nullopt drops
// the id condition, so only the cutoff is bound.
void prunable_locked(db::Connection& c, const TableConfig& t) { find_prunable(c, t, kCutoff, 7, true); }
void prunable_plain(db::Connection& c, const TableConfig& t) { find_prunable(c, t, kCutoff, std::nullopt, false); }
void delete_stale(db::Connection& c, const TableConfig& t) { delete_if_stale(c, t, 3, kCutoff); }
// Looking up a process by pid and host renders a LIMIT, which is bound as a third value.
void by_pid(db::Connection& c, const TableConfig& t) { find_by_pid_and_hostname(c, t, 42, "web-1"); }

INSTANTIATE_TEST_SUITE_P(
    ProcessPruning, StatementRenderTest,
    ::testing::Values(
        RenderCase{"prunable_locked_pg", Backend::Postgres, prunable_locked,
                   R"(SELECT * FROM "processes" WHERE "last_heartbeat_at" < $1 AND "id" <> $2 FOR UPDATE SKIP LOCKED)",
                   2},
        RenderCase{"prunable_locked_my", Backend::MySql, prunable_locked,
                   "SELECT * FROM `processes` WHERE `last_heartbeat_at` < ? AND `id` <> ? FOR UPDATE SKIP LOCKED", 2},
        RenderCase{"prunable_locked_lite", Backend::Sqlite, prunable_locked,
                   R"(SELECT * FROM "processes" WHERE "last_heartbeat_at" < ? AND "id" <> ?)", 2},
        RenderCase{"prunable_plain_pg", Backend::Postgres, prunable_plain,
                   R"(SELECT * FROM "processes" WHERE "last_heartbeat_at" < $1)", 1},
        RenderCase{"delete_stale_my", Backend::MySql, delete_stale,
                   "DELETE FROM `processes` WHERE `id` = ? AND `last_heartbeat_at` < ?", 2},
        RenderCase{"by_pid_pg", Backend::Postgres, by_pid,
                   R"(SELECT * FROM "processes" WHERE "pid" = $1 AND "hostname" = $2 LIMIT $3)", 3}),
    test_support::render_case_name);

// add inserts a Worker whose heartbeat and creation time are now minus age, truncated to whole
// seconds. The default pid 42 and host "web-1" are the pair the lookup test searches for. Passing
// other values makes rows that differ from that pair in only one field.
class ProcessPruningTest : public test_support::JobTablesTest {
 protected:
  std::int64_t add(db::Connection& c, std::chrono::seconds age, std::int32_t pid = 42,
                   std::optional<std::string> host = "web-1") {
    return insert(c, tables_, "Worker", pid, host, std::nullopt, "worker",
                  test_support::whole_seconds(db::now_utc()) - age);
  }
};

// find_prunable's SQL has no ORDER BY, so the ids are sorted to make the comparison independent of
// row order.
std::vector<std::int64_t> ids_of(const std::vector<Model>& rows) {
  std::vector<std::int64_t> ids;
  for (const Model& row : rows) ids.push_back(row.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Two rows are 600 s old and one is 5 s old. With the cutoff at now minus 60 s, only the two old
// rows are prunable. Excluding own leaves just stale. Both lock modes must return the same rows
// when nothing else holds locks.
TEST_P(ProcessPruningTest, FindsStaleRowsExceptTheExcludedOne) {
  auto c = conn();
  const auto stale = add(*c, 600s);
  const auto own = add(*c, 600s);
  add(*c, 5s);
  const db::Timestamp cutoff = db::now_utc() - 60s;
  for (const bool skip_locked : {true, false}) {
    EXPECT_EQ(ids_of(find_prunable(*c, tables_, cutoff, own, skip_locked)), (std::vector{stale}));
    EXPECT_EQ(ids_of(find_prunable(*c, tables_, cutoff, std::nullopt, skip_locked)), (std::vector{stale, own}));
  }
}

// Refreshing the heartbeat moves the row past the cutoff of now minus 60 s, so the guarded delete
// removes nothing. A cutoff 60 s in the future makes even a fresh row stale, so it is deleted
// once. A repeat then finds no row and reports 0.
TEST_P(ProcessPruningTest, DeletesARowOnlyWhileItIsStale) {
  auto c = conn();
  const auto id = add(*c, 600s);
  const db::Timestamp cutoff = db::now_utc() - 60s;
  update_heartbeat_with_metadata(*c, tables_, id, std::nullopt, db::now_utc());
  EXPECT_EQ(delete_if_stale(*c, tables_, id, cutoff), 0u);
  EXPECT_TRUE(find_by_id(*c, tables_, id));
  EXPECT_EQ(delete_if_stale(*c, tables_, id, db::now_utc() + 60s), 1u);
  EXPECT_FALSE(find_by_id(*c, tables_, id));
  EXPECT_EQ(delete_if_stale(*c, tables_, id, db::now_utc() + 60s), 0u);
}

// Of the three rows, one lacks a host, one has the wrong pid, and one matches both fields. The
// absent hostname does not match "web-1". Changing either the host or the pid alone yields no row.
TEST_P(ProcessPruningTest, FindsARowByPidAndHost) {
  auto c = conn();
  add(*c, 0s, 42, std::nullopt);
  add(*c, 0s, 43, "web-1");
  const auto wanted = add(*c, 0s, 42, "web-1");
  EXPECT_EQ(find_by_pid_and_hostname(*c, tables_, 42, "web-1")->id, wanted);
  EXPECT_FALSE(find_by_pid_and_hostname(*c, tables_, 42, "web-2"));
  EXPECT_FALSE(find_by_pid_and_hostname(*c, tables_, 44, "web-1"));
}

INSTANTIATE_TEST_SUITE_P(Backends, ProcessPruningTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::processes
