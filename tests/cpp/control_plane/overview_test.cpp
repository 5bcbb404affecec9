// The overview page's window, arithmetic and figures against jobs with known
// times, on every backend.
#include <gtest/gtest.h>

#include <chrono>

#include "context/settings.hpp"
#include "control_plane/overview.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/processes.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/scoped_time_zone.hpp"

namespace tavrin::control_plane::handlers::overview {
namespace {

using namespace std::chrono_literals;

// 2026-03-10 14:37:20 UTC.
const db::Timestamp kNow = db::Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10)) + 14h + 37min + 20s;
// Uses the default setting, so processes count as live exactly as they would with default
// configuration.
const Duration kAliveThreshold = context::Settings{}.process_alive_threshold;

TEST(OverviewWindowTest, HoursAreNormalised) {
  // Values that are not a plain integer with an optional leading "+" fall back to 24: missing,
  // empty, decimal, leading space, a lone or doubled sign, or a value past the int64 maximum.
  // Parsed values are clamped to 1..720, so 0 and -5 give 1 and 721 gives 720. The int64 minimum
  // still parses, so it clamps to 1.
  const std::pair<std::optional<std::string_view>, std::int64_t> cases[] = {
      {std::nullopt, 24}, {"", 24},    {"abc", 24},  {"1.5", 24},   {" 24", 24},   {"+", 24},
      {"+-5", 24},        {"0", 1},    {"-5", 1},    {"721", 720},  {"100000", 720}, {"+168", 168},
      {"9223372036854775808", 24},     {"-9223372036854775808", 1}, {"48", 48},
  };
  for (const auto& [value, hours] : cases) EXPECT_EQ(normalize_overview_hours(value), hours) << value.value_or("<none>");
}

TEST(OverviewWindowTest, DurationsAndPercents) {
  const std::pair<double, const char*> durations[] = {
      {90, "1.5m"}, {5400, "1.5h"}, {59.96, "60.0s"}, {3599, "60.0m"}, {0, "0.0s"}, {3600, "1.0h"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(overview_duration_text(seconds), text) << seconds;

  const std::pair<double, std::int32_t> percents[] = {
      {1.0 / 8, 13}, {-1.0 / 8, -13}, {-2.0 / 3, -67}, {2.5, 250}, {0.005, 1}, {-0.005, -1}, {1e12, 2147483647},
      {-1e12, -2147483647 - 1}};
  for (const auto& [ratio, value] : percents) EXPECT_EQ(percent(ratio), value) << ratio;
}

TEST(OverviewWindowTest, ChartBucketsEndAtNow) {
  // Labelled in UTC like every other time, whatever the host's zone.
  const test_support::ScopedTimeZone zone("America/New_York");
  // Each label marks a bucket's end. The first bucket is [now-24h, now-23h), so it is labelled
  // 15:37, and the last ends at now, labelled 14:37.
  const auto day = chart_buckets(24, kNow);
  ASSERT_EQ(day.size(), 24u);
  EXPECT_EQ(day.front().label, "15:37");
  EXPECT_EQ(day.back().label, "14:37");
  EXPECT_EQ(day.back().end, kNow);
  EXPECT_EQ(day.back().start, kNow - 1h);
  EXPECT_EQ(day.front().start, kNow - 24h);

  const std::tuple<std::int64_t, std::size_t, const char*> plans[] = {
      {1, 1, "14:37"}, {25, 4, "03-10 14:37"}, {168, 28, "03-10 14:37"}, {169, 7, "03-10"}, {720, 30, "03-10"}};
  for (const auto& [hours, count, last_label] : plans) {
    const auto buckets = chart_buckets(hours, kNow);
    ASSERT_EQ(buckets.size(), count) << hours;
    EXPECT_EQ(buckets.back().label, last_label) << hours;
    EXPECT_EQ(buckets.back().end - buckets.back().start, buckets.front().end - buckets.front().start);
  }
  // The first of the 30 buckets starts 720 hours before now, and its label is the day on which it
  // ends.
  EXPECT_EQ(chart_buckets(720, kNow).front().label, "02-09");
}

class OverviewFiguresTest : public test_support::JobTablesTest {
 protected:
  // Inserts a job created at the given time. If a finish time is given, the job is marked
  // finished; otherwise it stays unfinished. Returns the new id.
  std::int64_t job(db::Connection& c, const std::string& class_name, const std::string& queue, db::Timestamp created,
                   std::optional<db::Timestamp> finished = std::nullopt) {
    query_builder::jobs::NewJob row;
    row.class_name = class_name;
    row.queue_name = queue;
    const std::int64_t id = query_builder::jobs::insert(c, tables_, row, created);
    if (finished) query_builder::jobs::mark_finished(c, tables_, id, *finished);
    return id;
  }
};

TEST_P(OverviewFiguresTest, WindowFiguresAgainstTheWindowBefore) {
  auto c = conn();
  // Nine jobs in the window, each taking 90 s, give the 1.5m average and all land in one hourly
  // bucket.
  for (int i = 0; i < 9; ++i) job(*c, "Mailer", "mail", kNow - 2h - 90s, kNow - 2h);
  // Eight jobs in the previous window, each taking 75 s. The processed change is (9-8)/8 = 12.5%,
  // which rounds to 13. The duration change is 90/75 - 1 = 0.2, which is 20.
  for (int i = 0; i < 8; ++i) job(*c, "Mailer", "mail", kNow - 26h - 75s, kNow - 26h);
  // These unfinished jobs count toward the job types but not toward the processed total.
  for (int i = 0; i < 3; ++i) job(*c, "Report", "reports", kNow - 3h);
  std::vector<std::int64_t> broken;
  // Twelve failures, a minute apart. The list is newest first and capped at 10, so broken[11]
  // heads it and broken[2] ends it.
  for (int k = 0; k < 12; ++k) {
    broken.push_back(job(*c, "Broken", "mail", kNow - 5h));
    query_builder::failed_executions::insert(*c, tables_, broken.back(), "boom " + std::to_string(k),
                                             kNow - 4h + k * 1min);
  }
  // Recorded exactly at the window start: counted in the rate, not listed.
  query_builder::failed_executions::insert(*c, tables_, job(*c, "Broken", "mail", kNow - 5h), "edge", kNow - 24h);
  // This failure falls in the previous window: 1 failure over the 9 jobs of that window.
  query_builder::failed_executions::insert(*c, tables_, job(*c, "Broken", "mail", kNow - 30h), "old", kNow - 30h);
  query_builder::pauses::insert(*c, tables_, "reports", kNow);
  // Live as long as the processes page and the maintenance hold them so: a minute between heartbeats is no gap.
  query_builder::processes::insert(*c, tables_, "Worker", 1, std::nullopt, std::nullopt, "w", kNow - 59s);
  query_builder::processes::insert(*c, tables_, "Dispatcher", 2, std::nullopt, std::nullopt, "d", kNow - 300s);
  query_builder::processes::insert(*c, tables_, "Scheduler", 3, std::nullopt, std::nullopt, "s", kNow - 301s);

  const nlohmann::json page = overview_context(*c, tables_, 24, kNow, kAliveThreshold);
  EXPECT_EQ(page["total_jobs_processed"], 9);
  EXPECT_EQ(page["jobs_processed_change"], 13);
  EXPECT_EQ(page["avg_job_duration"], "1.5m");
  EXPECT_EQ(page["avg_duration_change"], 20);
  EXPECT_EQ(page["active_workers"], 2);
  EXPECT_EQ(page["active_workers_change"], 0);
  EXPECT_EQ(page["failed_jobs_rate"], 52);    // 13 of 25
  EXPECT_EQ(page["failed_rate_change"], 41);  // 52 - 11 (1 of 9)
  EXPECT_EQ(page["job_types_labels"], R"(["Broken","Mailer","Report"])");
  // Classes sort by count, descending. Broken has 13 in the window, Mailer 9 (its 8 older jobs
  // fall outside), and Report 3.
  EXPECT_EQ(page["job_types_data"], "[13,9,3]");
  EXPECT_EQ(page["active_page"], "overview");

  const auto labels = nlohmann::json::parse(page["time_labels"].get<std::string>());
  const auto counts = nlohmann::json::parse(page["jobs_processed_data"].get<std::string>());
  ASSERT_EQ(labels.size(), 24u);
  EXPECT_EQ(labels.front(), "15:37");
  EXPECT_EQ(labels.back(), "14:37");
  std::vector<std::uint64_t> expected(24, 0);
  // The nine jobs finished at now-2h. With the last bucket (index 23) ending at now, that time
  // falls in index 22.
  expected[22] = 9;  // [now - 2h, now - 1h)
  EXPECT_EQ(counts.get<std::vector<std::uint64_t>>(), expected);

  std::map<std::string, nlohmann::json> queues;
  for (const auto& queue : page["queue_stats"]) queues[queue["name"]] = queue;
  ASSERT_EQ(queues.size(), 2u);
  // mail holds 9 finished Mailer jobs and 13 failed Broken jobs in the window, so its rate is
  // 13/22 = 59.09%, shown as 59.
  EXPECT_EQ(queues["mail"], (nlohmann::json{{"name", "mail"}, {"jobs_processed", 9}, {"avg_duration", "1.5m"},
                                            {"failed_rate", 59}, {"status", "active"}}));
  EXPECT_EQ(queues["reports"], (nlohmann::json{{"name", "reports"}, {"jobs_processed", 0}, {"avg_duration", "N/A"},
                                               {"failed_rate", 0}, {"status", "paused"}}));

  const auto& failures = page["recent_failed_jobs"];
  // broken[11] failed 4h - 11min before now; its failed_at is UTC text with no zone.
  ASSERT_EQ(failures.size(), 10u);
  EXPECT_EQ(failures[0]["id"], broken[11]);
  EXPECT_EQ(failures[0]["error"], "boom 11");
  EXPECT_EQ(failures[0]["failed_at"], "2026-03-10 10:48:20");
  EXPECT_EQ(failures[0]["class_name"], "Broken");
  EXPECT_EQ(failures[0]["queue_name"], "mail");
  EXPECT_EQ(failures[9]["id"], broken[2]);
}

TEST_P(OverviewFiguresTest, EmptyTablesGiveZerosAndNoAverage) {
  auto c = conn();
  // A 720-hour window over empty tables gives thirty zero buckets. Changes are 0 and the average
  // is "N/A", with no division by zero.
  const nlohmann::json page = overview_context(*c, tables_, 720, kNow, kAliveThreshold);
  EXPECT_EQ(page["total_jobs_processed"], 0);
  EXPECT_EQ(page["jobs_processed_change"], 0);
  EXPECT_EQ(page["avg_job_duration"], "N/A");
  EXPECT_EQ(page["avg_duration_change"], 0);
  EXPECT_EQ(page["failed_jobs_rate"], 0);
  EXPECT_EQ(page["failed_rate_change"], 0);
  EXPECT_EQ(page["job_types_labels"], "[]");
  EXPECT_EQ(page["job_types_data"], "[]");
  EXPECT_EQ(page["jobs_processed_data"], nlohmann::json(std::vector<int>(30, 0)).dump());
  EXPECT_TRUE(page["queue_stats"].empty());
  EXPECT_TRUE(page["recent_failed_jobs"].empty());
}

TEST_P(OverviewFiguresTest, OnlyTheSevenMostFrequentClassesAreCharted) {
  auto c = conn();
  // Class k gets k jobs, so Class1 and Class2 fall outside the top seven.
  for (int k = 1; k <= 9; ++k)
    for (int i = 0; i < k; ++i) job(*c, "Class" + std::to_string(k), "q", kNow - 1h);
  const nlohmann::json page = overview_context(*c, tables_, 24, kNow, kAliveThreshold);
  EXPECT_EQ(page["job_types_data"], "[9,8,7,6,5,4,3]");
  EXPECT_EQ(page["job_types_labels"], R"(["Class9","Class8","Class7","Class6","Class5","Class4","Class3"])");
}

// Each figure test runs once per backend, named by backend_label.
INSTANTIATE_TEST_SUITE_P(Backends, OverviewFiguresTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::control_plane::handlers::overview
