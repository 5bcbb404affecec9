// The recurring-tasks table mirrors the schedule file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "config/yaml_document.hpp"
#include "core/enqueue_fixture.hpp"
#include "db/quote.hpp"
#include "error/error.hpp"
#include "logging/capture.hpp"
#include "scheduler/task_sync.hpp"

namespace tavrin::scheduler {
namespace {

using namespace std::chrono_literals;

// One recurring_tasks row as read back; the optional fields are the columns that may be NULL.
struct TaskRow {
  std::int64_t id;
  std::string schedule;
  std::optional<std::string> command, class_name, arguments, queue_name, description;
  std::optional<std::int64_t> priority;
  bool is_static;
  db::Timestamp created_at, updated_at;
};

class TaskSyncTest : public core::test::EnqueueTest {
 protected:
  // An entry with only class and schedule set; key, args, queue and priority stay at their
  // defaults.
  static context::ScheduledEntry entry(const std::string& class_name, const std::string& schedule) {
    context::ScheduledEntry e;
    e.class_name = class_name;
    e.schedule = schedule;
    return e;
  }

  // Wraps the task map as a Schedule and returns the entries the sync reports.
  std::vector<context::ScheduledEntry> sync(const TaskMap& tasks) {
    return sync_tasks_to_db(*pool_, tables_, Schedule{tasks});
  }

  // Rows keyed by their key column, so tests look tasks up by name.
  std::map<std::string, TaskRow> rows() {
    auto c = conn();
    const auto q = [&](const char* name) { return db::quote_ident(backend(), name); };
    std::map<std::string, TaskRow> out;
    for (const auto& row : c->query(fmt::format("SELECT * FROM {}", q(tables_.recurring_tasks.c_str())))) {
      out[row.get_string("key")] = {row.get_i64("id"),
                                    row.get_string("schedule"),
                                    row.get_opt_string("command"),
                                    row.get_opt_string("class_name"),
                                    row.get_opt_string("arguments"),
                                    row.get_opt_string("queue_name"),
                                    row.get_opt_string("description"),
                                    row.get_opt_i64("priority"),
                                    row.get_bool("static"),
                                    row.get_timestamp("created_at"),
                                    row.get_timestamp("updated_at")};
    }
    return out;
  }

  // The clock moves on between two syncs, so a changed row shows a new updated_at.
  static void tick() { std::this_thread::sleep_for(1100ms); }
};

TEST_P(TaskSyncTest, TheTableFollowsTheFileAndLeavesUnchangedRowsAlone) {
  TaskMap tasks;
  tasks["a"] = entry("A", "@hourly");
  tasks["b"] = entry("B", "every day at 6am");
  tasks["b"].key = "ignored";
  tasks["b"].args = std::vector{config::parse_yaml_document("[1, {to: ops}, null]")};
  tasks["b"].queue = "mail";
  tasks["b"].priority = 4;

  const auto synced = sync(tasks);
  ASSERT_EQ(synced.size(), 2u);
  // Entries come back in map key order, and the returned key is the map key, not the "ignored"
  // value set on b.
  EXPECT_EQ(synced[1].key, "b");
  auto first = rows();
  ASSERT_EQ(first.size(), 2u);
  const TaskRow& a = first.at("a");
  EXPECT_TRUE(a.is_static);
  EXPECT_EQ(a.command, std::nullopt);
  EXPECT_EQ(a.description, std::nullopt);
  EXPECT_EQ(a.queue_name, std::nullopt);
  EXPECT_EQ(a.priority, 0);
  // Without args the column holds an empty JSON array; with them it holds the list of args, here
  // b's one argument, itself a three-element list.
  EXPECT_EQ(nlohmann::json::parse(*a.arguments), nlohmann::json::array());
  EXPECT_EQ(a.created_at, a.updated_at);
  const TaskRow& b = first.at("b");
  EXPECT_EQ(b.schedule, "every day at 6am");
  EXPECT_EQ(b.queue_name, "mail");
  EXPECT_EQ(b.priority, 4);
  EXPECT_EQ(nlohmann::json::parse(*b.arguments), nlohmann::json::parse(R"([[1, {"to": "ops"}, null]])"));
  // The time is the process's UTC time, not the database session's.
  EXPECT_LE(a.created_at, db::now_utc() + 1s);
  EXPECT_GE(a.created_at, db::now_utc() - 60s);

  // A second sync of the same tasks touches no row: both updated_at values stay as inserted.
  tick();
  sync(tasks);
  EXPECT_EQ(rows().at("a").updated_at, a.updated_at);
  EXPECT_EQ(rows().at("b").updated_at, b.updated_at);

  tick();
  // Changing a schedule updates the row in place: same id and created_at, a later updated_at,
  // while the unchanged row b keeps its own.
  tasks["a"].schedule = "@daily";
  sync(tasks);
  auto changed = rows();
  EXPECT_EQ(changed.at("a").schedule, "@daily");
  EXPECT_GT(changed.at("a").updated_at, a.updated_at);
  EXPECT_EQ(changed.at("a").id, a.id);
  EXPECT_EQ(changed.at("a").created_at, a.created_at);
  EXPECT_EQ(changed.at("b").updated_at, b.updated_at);
}

// manual and adopted are written directly with static false. Naming adopted in the file turns it
// static, which makes it removable: once b and adopted leave the file both are deleted, while
// manual, never in the file, stays through every sync, even an empty one.
TEST_P(TaskSyncTest, StaleStaticRowsGoAndOtherRowsStay) {
  {
    auto c = conn();
    const auto q = [&](const char* name) { return db::quote_ident(backend(), name); };
    const auto now = db::now_utc();
    for (const char* key : {"manual", "adopted"}) {
      std::string sql = fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}) VALUES (", q(tables_.recurring_tasks.c_str()),
                                    q("key"), q("schedule"), q("static"), q("created_at"), q("updated_at"));
      // Builds five placeholders in the backend's own syntax, comma separated.
      for (std::size_t i = 1; i <= 5; ++i) sql += (i > 1 ? ", " : "") + core::test::placeholder(backend(), i);
      c->execute(sql + ")", {std::string(key), std::string("@daily"), false, now, now});
    }
  }
  TaskMap tasks;
  tasks["a"] = entry("A", "@hourly");
  tasks["b"] = entry("B", "@hourly");
  tasks["adopted"] = entry("C", "@hourly");
  sync(tasks);
  EXPECT_TRUE(rows().at("adopted").is_static);

  logging::LogCapture capture(*logging::Filter::parse("info"));
  tasks.erase("b");
  tasks.erase("adopted");
  sync(tasks);
  const auto left = rows();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.contains("a"));
  EXPECT_FALSE(left.at("manual").is_static);
  const auto lines = capture.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Removed 2 stale recurring task(s) from database") != std::string::npos;
  }));

  sync({});
  EXPECT_EQ(rows().size(), 1u);  // only the row made by other means
}

// A map key that is itself a list has no JSON form, since JSON object keys are strings; the sync
// refuses with a Config error and leaves no row.
TEST_P(TaskSyncTest, ArgumentsWithoutAJsonFormAreRefused) {
  TaskMap tasks;
  tasks["bad"] = entry("A", "@hourly");
  tasks["bad"].args = std::vector{config::parse_yaml_document("{[1]: x}")};
  try {
    sync(tasks);
    ADD_FAILURE() << "synced";
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::Config);
  }
  EXPECT_TRUE(rows().empty());
}

INSTANTIATE_TEST_SUITE_P(AllBackends, TaskSyncTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::scheduler
