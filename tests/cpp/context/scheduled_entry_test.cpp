/*
 * Tests ScheduledEntry, a job class name with a schedule string and optional args, key, queue and
 * priority. as_cron turns the schedule into a cron::Schedule, accepting five- and six-field cron,
 * @ shorthands and English phrases. The parametrised cases check both the next two run times it
 * yields and the log lines it emits under a debug filter. Invalid schedules must throw InvalidCron
 * without logging. read_scheduled_entry is checked for field reading, null handling, its debug
 * string and the YamlError text for each malformed document.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/yaml_document.hpp"
#include "config/yaml_error.hpp"
#include "context/scheduled_entry.hpp"
#include "error/error.hpp"
#include "logging/capture.hpp"

namespace tavrin::context {
namespace {

using namespace std::chrono;

// Builds a UTC instant from a calendar day plus an offset into that day, so utc(kJan1, 9h) is
// 2024-01-01 09:00:00.
cron::Timestamp utc(sys_days day, seconds time_of_day) { return cron::Timestamp(day) + time_of_day; }

constexpr sys_days kJan1 = 2024y / January / 1;

// One row of the AsCron table; key goes straight into the entry and appears as Some("...") or None
// in the DEBUG line.
struct CronCase {
  const char* schedule;
  std::optional<std::string> key;
  // The next two runs after 2024-01-01 00:01:00 UTC.
  std::vector<cron::Timestamp> runs;
  // The DEBUG line's message; empty when nothing may be logged.
  std::string logged;
  // The WARN line's message that follows it; empty when there is none.
  std::string warned = "";
};

class AsCron : public ::testing::TestWithParam<CronCase> {};

TEST_P(AsCron, ParsesAndLogsTheConversion) {
  const CronCase& c = GetParam();
  // Records lines down to debug level for tavrin::context, so the conversion line is captured; the
  // plain cron rows show that nothing is logged for them even at this level.
  logging::LogCapture log(*logging::Filter::parse("tavrin::context=debug"));
  const ScheduledEntry entry{.class_name = "Job", .schedule = c.schedule, .key = c.key};

  const cron::Schedule schedule = entry.as_cron();

  cron::Timestamp after = utc(kJan1, 1min);
  for (const cron::Timestamp& expected : c.runs) {
    const auto next = schedule.next_after(after, cron::Zone::Utc);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, expected) << c.schedule;
    // Each found run becomes the next starting point, so the second expected time checks the step
    // taken from the first.
    after = *next;
  }
  const auto lines = log.lines();
  if (c.logged.empty()) {
    // The streamed front() is evaluated only when the expectation fails, which is exactly when
    // lines is not empty.
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    // A conversion logs one DEBUG line, plus a WARN line when the row expects one. Messages are
    // matched by suffix because each line carries more before the message.
    ASSERT_EQ(lines.size(), c.warned.empty() ? 1u : 2u);
    EXPECT_TRUE(lines[0].ends_with(c.logged)) << lines[0];
    EXPECT_NE(lines[0].find("DEBUG"), std::string::npos) << lines[0];
  }
  if (!c.warned.empty()) {
    EXPECT_TRUE(lines.back().ends_with(c.warned)) << lines.back();
    EXPECT_NE(lines.back().find("WARN"), std::string::npos) << lines.back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, AsCron,
    ::testing::Values(
        CronCase{"*/5 * * * *", "k", {utc(kJan1, 5min), utc(kJan1, 10min)}, ""},
        CronCase{"30 */5 * * * *", "k", {utc(kJan1, 5min + 30s), utc(kJan1, 10min + 30s)}, ""},
        CronCase{"every 5 minutes", "report", {utc(kJan1, 5min), utc(kJan1, 10min)},
                 R"(Job(Some("report")): every 5 minutes -> 0 */5 * * * *)"},
        // */7 starts again at each minute: the step across it is 4 s.
        CronCase{"every 7 seconds", "tick", {utc(kJan1, 1min + 7s), utc(kJan1, 1min + 14s)},
                 R"(Job(Some("tick")): every 7 seconds -> */7 * * * * *)",
                 R"(Job(Some("tick")): every 7 seconds runs at second 0, 7, ..., 56 of each minute: steps of 7 s )"
                 "and of 4 s across the minute boundary"},
        CronCase{"every day at 9am", std::nullopt, {utc(kJan1, 9h), utc(kJan1 + days(1), 9h)},
                 "Job(None): every day at 9am -> 0 0 9 * * *"},
        CronCase{"@hourly", "k", {utc(kJan1, 1h), utc(kJan1, 2h)}, ""},
        // Both day fields restricted: a Friday that is also the 13th.
        CronCase{"0 0 13 * FRI", "k", {utc(2024y / September / 13, 0s), utc(2024y / December / 13, 0s)}, ""},
        // A wildcard day of month leaves the day of week to decide alone.
        CronCase{"0 0 * * FRI", "k", {utc(2024y / January / 5, 0s), utc(2024y / January / 12, 0s)}, ""}));

struct InvalidCase {
  const char* schedule;
};

class AsCronInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(AsCronInvalid, FailsWithInvalidCronAndLogsNothing) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::context=debug"));
  const ScheduledEntry entry{.class_name = "Job", .schedule = GetParam().schedule, .key = "k"};
  try {
    entry.as_cron();
    FAIL() << "parsed " << GetParam().schedule;
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::InvalidCron);
    EXPECT_TRUE(error.message().starts_with("Invalid cron expression: ")) << error.message();
    // The message must carry some detail after the fixed prefix, not the prefix alone.
    EXPECT_GT(error.message().size(), std::string_view("Invalid cron expression: ").size());
  }
  // Even the DEBUG conversion line must not appear for a schedule that is refused.
  EXPECT_TRUE(log.lines().empty());
}

// Four fields are too few, minute 61 is out of range, and an unknown phrase and the empty string
// match no form.
INSTANTIATE_TEST_SUITE_P(Schedules, AsCronInvalid,
                         ::testing::Values(InvalidCase{"0 0 0 1 1 * *"},  // seven cron fields reach the parser
                                           InvalidCase{"* * * *"}, InvalidCase{"61 * * * *"},
                                           InvalidCase{"every blue moon"}, InvalidCase{""}));

// Parses the text as one YAML document and reads it with "task" as the second argument; failures
// surface as config::YamlError.
ScheduledEntry read(const std::string& yaml) {
  return read_scheduled_entry(config::parse_yaml_document(yaml), "task");
}

// The unknown description key is skipped and priority takes the smallest i32. args keeps each YAML
// node as read: the integer 1 is held as std::uint64_t, "two" as a string, and the flow mapping as
// a mapping.
TEST(ScheduledEntryYaml, ReadsEveryField) {
  const ScheduledEntry entry = read(
      "class: ReportJob\n"
      "schedule: every day at 9am\n"
      "args: [1, \"two\", {three: 3}]\n"
      "key: daily\n"
      "queue: reports\n"
      "priority: -2147483648\n"
      "description: ignored\n");
  EXPECT_EQ(entry.class_name, "ReportJob");
  EXPECT_EQ(entry.schedule, "every day at 9am");
  ASSERT_TRUE(entry.args.has_value());
  ASSERT_EQ(entry.args->size(), 3u);
  EXPECT_EQ((*entry.args)[0].data, decltype(config::YamlValue::data){std::uint64_t{1}});
  EXPECT_EQ(*(*entry.args)[1].string(), "two");
  EXPECT_NE((*entry.args)[2].mapping(), nullptr);
  EXPECT_EQ(entry.key, "daily");
  EXPECT_EQ(entry.queue, "reports");
  EXPECT_EQ(entry.priority, -2147483648);
}

TEST(ScheduledEntryYaml, NullsLeaveOptionalFieldsAbsent) {
  // Explicit ~ and null leave each optional absent, as an omitted key would. '@daily' is quoted
  // because YAML reserves @ at the start of a plain scalar.
  const ScheduledEntry entry = read("class: A\nschedule: '@daily'\nargs: ~\nkey: ~\nqueue: null\npriority: ~\n");
  EXPECT_FALSE(entry.args.has_value());
  EXPECT_FALSE(entry.key.has_value());
  EXPECT_FALSE(entry.queue.has_value());
  EXPECT_FALSE(entry.priority.has_value());
  EXPECT_EQ(debug_string(entry),
            R"(ScheduledEntry { class: "A", schedule: "@daily", args: None, key: None, queue: None, priority: None })");
}

TEST(ScheduledEntryYaml, DebugFormShowsPresentFieldsInOptionalForm) {
  // Present optionals print as Some(...), and each args node prints by its YAML kind: Null, Bool,
  // Number, Sequence or String.
  const ScheduledEntry entry = read("class: A\nschedule: x\nargs: [~, true, 1.5, [a]]\nkey: k\npriority: 3\n");
  EXPECT_EQ(debug_string(entry),
            R"(ScheduledEntry { class: "A", schedule: "x", args: Some([Null, Bool(true), Number(1.5), )"
            R"(Sequence [String("a")]]), key: Some("k"), queue: None, priority: Some(3) })");
}

struct RejectCase {
  const char* yaml;
  const char* message_part;
};

class ScheduledEntryYamlRejects : public ::testing::TestWithParam<RejectCase> {};

// Only a substring of the reader's message is checked, so the wording around it may differ.
TEST_P(ScheduledEntryYamlRejects, WithTheReadersError) {
  try {
    read(GetParam().yaml);
    FAIL() << "read " << GetParam().yaml;
  } catch (const config::YamlError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos) << error.what();
  }
}

// A bare ~ reads as an empty mapping and reports the missing class, whereas a sequence or plain
// text fails as not a struct. A non-string key fails as a field identifier. priority must be an
// integer within i32, so 2147483648, -2147483649, the quoted '5' and 1.0 are all refused.
INSTANTIATE_TEST_SUITE_P(
    Entries, ScheduledEntryYamlRejects,
    ::testing::Values(RejectCase{"schedule: x\n", "missing field `class`"},
                      RejectCase{"queue: q\n", "missing field `class`"},  // class is reported before schedule
                      RejectCase{"~", "missing field `class`"},
                      RejectCase{"class: A\n", "missing field `schedule`"},
                      RejectCase{"[a, b]", "expected struct ScheduledEntry"},
                      RejectCase{"just text", "expected struct ScheduledEntry"},
                      RejectCase{"class: A\nschedule: x\n1: one\n", "expected field identifier"},
                      RejectCase{"class: 5\nschedule: x\n", "expected a string"},
                      RejectCase{"class: A\nschedule: [x]\n", "expected a string"},
                      RejectCase{"class: A\nschedule: x\nkey: 1\n", "expected a string"},
                      RejectCase{"class: A\nschedule: x\npriority: 2147483648\n", "expected i32"},
                      RejectCase{"class: A\nschedule: x\npriority: -2147483649\n", "expected i32"},
                      RejectCase{"class: A\nschedule: x\npriority: '5'\n", "expected i32"},
                      RejectCase{"class: A\nschedule: x\npriority: 1.0\n", "expected i32"},
                      RejectCase{"class: A\nschedule: x\nargs: {a: 1}\n", "expected a sequence"},
                      RejectCase{"class: A\nschedule: x\nargs: one\n", "expected a sequence"}));

}  // namespace
}  // namespace tavrin::context
