// Statements of the processes table.
#include <gtest/gtest.h>

#include <chrono>

#include "query_builder/execute.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/processes.hpp"
#include "query_builder/statement_render_test.hpp"

namespace tavrin::query_builder::processes {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;
using namespace std::chrono_literals;

// register_one binds seven values. The insert column order is kind, last_heartbeat_at, pid,
// hostname, metadata, created_at, name, so the one time passed in fills two of them.
void register_one(db::Connection& c, const query_builder::TableConfig& t) {
  insert(c, t, "Worker", 42, "host", std::nullopt, "worker-1", db::now_utc());
}
// A lookup by id renders a LIMIT as a second bound value, as the SQLite case shows.
void find_one(db::Connection& c, const query_builder::TableConfig& t) { find_by_id(c, t, 3); }
void remove_one(db::Connection& c, const query_builder::TableConfig& t) { delete_by_id(c, t, 3); }
// With std::nullopt metadata, the heartbeat sets only last_heartbeat_at, giving two bound values.
// beat_with_metadata also sets metadata, which adds a third value before the id.
void beat(db::Connection& c, const query_builder::TableConfig& t) { update_heartbeat_with_metadata(c, t, 3, std::nullopt, db::now_utc()); }
void beat_with_metadata(db::Connection& c, const query_builder::TableConfig& t) {
  update_heartbeat_with_metadata(c, t, 3, R"({"busy":1})", db::now_utc());
}

INSTANTIATE_TEST_SUITE_P(
    Processes, StatementRenderTest,
    ::testing::Values(
        RenderCase{"insert_pg", Backend::Postgres, register_one,
                   R"(INSERT INTO "processes" ("kind", "last_heartbeat_at", "pid", "hostname", "metadata", )"
                   R"("created_at", "name") VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING "id")",
                   7, true},
        RenderCase{"insert_my", Backend::MySql, register_one,
                   "INSERT INTO `processes` (`kind`, `last_heartbeat_at`, `pid`, `hostname`, `metadata`, "
                   "`created_at`, `name`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   7},
        RenderCase{"find_lite", Backend::Sqlite, find_one, R"(SELECT * FROM "processes" WHERE "id" = ? LIMIT ?)", 2},
        RenderCase{"delete_pg", Backend::Postgres, remove_one, R"(DELETE FROM "processes" WHERE "id" = $1)", 1},
        RenderCase{"heartbeat_pg", Backend::Postgres, beat,
                   R"(UPDATE "processes" SET "last_heartbeat_at" = $1 WHERE "id" = $2)", 2},
        RenderCase{"heartbeat_with_metadata_my", Backend::MySql, beat_with_metadata,
                   "UPDATE `processes` SET `last_heartbeat_at` = ?, `metadata` = ? WHERE `id` = ?", 3}),
    test_support::render_case_name);

class ProcessesTest : public test_support::JobTablesTest {};

// The single time passed to insert is stored as both created_at and last_heartbeat_at.
// supervisor_id is never set by insert. A missing hostname or metadata reads back as an empty
// optional.
TEST_P(ProcessesTest, InsertRegistersWithOneTimestampAndNoSupervisor) {
  auto c = conn();
  // before is rounded down to whole seconds, so a creation time from a later call compares at or
  // above it.
  const auto before = test_support::whole_seconds(db::now_utc());
  const auto id = insert(*c, tables_, "Worker", 4242, std::nullopt, std::nullopt, "worker-abc", db::now_utc());
  const auto second = insert(*c, tables_, "Dispatcher", 1, "box", R"({"a":1})", "dispatcher-1", db::now_utc());
  EXPECT_GT(id, 0);
  EXPECT_GT(second, id);

  const auto row = find_by_id(*c, tables_, id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->id, id);
  EXPECT_EQ(row->kind, "Worker");
  EXPECT_EQ(row->pid, 4242);
  EXPECT_EQ(row->name, "worker-abc");
  EXPECT_FALSE(row->hostname.has_value());
  EXPECT_FALSE(row->metadata.has_value());
  EXPECT_FALSE(row->supervisor_id.has_value());
  EXPECT_EQ(row->created_at, row->last_heartbeat_at);
  EXPECT_GE(row->created_at, before);
  EXPECT_EQ(find_by_id(*c, tables_, second)->hostname, "box");
  // second + 100 is an id that no row has been given, so the lookup comes back empty instead of
  // throwing.
  EXPECT_FALSE(find_by_id(*c, tables_, second + 100).has_value());
}

TEST_P(ProcessesTest, HeartbeatReplacesMetadataOnlyWhenGiven) {
  auto c = conn();
  const auto id = insert(*c, tables_, "Worker", 1, std::nullopt, R"({"v":1})", "w", db::now_utc());
  const auto old_beat = test_support::whole_seconds(db::now_utc() - 1h);
  // A raw update backdates the heartbeat by an hour, so the next heartbeat is visibly newer.
  execute_update(*c, Update::table_(tables_.processes).set("last_heartbeat_at", old_beat).and_where(eq(col("id"), id)));

  // Without new metadata, only the heartbeat moves, and the stored {"v":1} survives. Passing a
  // value replaces it.
  EXPECT_EQ(update_heartbeat_with_metadata(*c, tables_, id, std::nullopt, db::now_utc()), 1u);
  auto row = find_by_id(*c, tables_, id);
  EXPECT_GT(row->last_heartbeat_at, old_beat);
  EXPECT_EQ(row->metadata, R"({"v":1})");

  EXPECT_EQ(update_heartbeat_with_metadata(*c, tables_, id, R"({"v":2})", db::now_utc()), 1u);
  EXPECT_EQ(find_by_id(*c, tables_, id)->metadata, R"({"v":2})");
}

// The counts are affected rows. After the row is deleted, a second delete and both heartbeat forms
// report 0 rather than failing.
TEST_P(ProcessesTest, MissingRowsAreReportedAsZero) {
  auto c = conn();
  const auto id = insert(*c, tables_, "Worker", 1, std::nullopt, std::nullopt, "w", db::now_utc());
  EXPECT_EQ(delete_by_id(*c, tables_, id), 1u);
  EXPECT_EQ(delete_by_id(*c, tables_, id), 0u);
  EXPECT_EQ(update_heartbeat_with_metadata(*c, tables_, id, std::nullopt, db::now_utc()), 0u);
  EXPECT_EQ(update_heartbeat_with_metadata(*c, tables_, id, "{}", db::now_utc()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, ProcessesTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::processes
