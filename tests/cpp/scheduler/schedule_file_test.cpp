// Finding and reading the recurring schedule file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/scoped_env.hpp"
#include "error/error.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "scheduler/schedule_file.hpp"

namespace tavrin::scheduler {
namespace {

using config::testing::ScopedEnv;
using config::testing::ScopedWorkDir;

// Creates missing parent folders first, so a case can place a file at config/recurring.yml in a
// fresh work directory; the stream truncates any existing file and, in binary mode, writes the
// text byte for byte.
void write_file(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using test_support::logged;

// Each test runs in its own scratch directory with both schedule variables and TAVRIN_ENV
// constructed with no value, so settings from the surrounding shell cannot choose the file or the
// section.
class ScheduleFile : public ::testing::Test {
 protected:
  ScopedWorkDir dir_;
  ScopedEnv first_{"RECURRING_SCHEDULE", std::nullopt};
  ScopedEnv second_{"TAVRIN_RECURRING_SCHEDULE", std::nullopt};
  ScopedEnv env_{"TAVRIN_ENV", std::nullopt};
};

// The cases fix the precedence: RECURRING_SCHEDULE, then TAVRIN_RECURRING_SCHEDULE, then
// recurring.yml, then config/recurring.yml, else nullopt. A variable's value is returned as given
// without checking that the file exists ("missing.yml" wins over an existing recurring.yml), and
// an empty value comes back as the empty string rather than being skipped.
TEST_F(ScheduleFile, DiscoveryTakesTheFirstSourceThatNamesAPath) {
  struct Case {
    const char* name;
    std::optional<std::string> first, second;
    std::vector<std::string> files;
    std::optional<std::string> expected;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, {}, std::nullopt},
      {"first variable, untested", "missing.yml", "other.yml", {"recurring.yml"}, "missing.yml"},
      {"second variable", std::nullopt, "other.yml", {"recurring.yml"}, "other.yml"},
      {"empty value", "", std::nullopt, {}, ""},
      {"default name first", std::nullopt, std::nullopt, {"recurring.yml", "config/recurring.yml"}, "recurring.yml"},
      {"config folder", std::nullopt, std::nullopt, {"config/recurring.yml"}, "config/recurring.yml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory and fresh variables per case keep files written by an earlier case from
    // being found; for discovery the file content only has to exist.
    ScopedWorkDir dir;
    ScopedEnv first("RECURRING_SCHEDULE", c.first);
    ScopedEnv second("TAVRIN_RECURRING_SCHEDULE", c.second);
    for (const auto& file : c.files) write_file(file, "development:\n");
    EXPECT_EQ(find_schedule_path(), c.expected);
  }
}

// The file uses a YAML anchor and a merge key: production takes cleanup from default, replaces
// report with its own entry and adds backup, giving three tasks; default alone gives two; staging
// has no value and loads as an empty task list, not an error.
TEST_F(ScheduleFile, LoadingReadsTheChosenEnvironmentsSection) {
  const std::string shared =
      "default: &default\n"
      "  cleanup:\n"
      "    class: Cleanup\n"
      "    schedule: every hour\n"
      "  report:\n"
      "    class: Report\n"
      "    schedule: '0 6 * * *'\n"
      "    args: [1, {to: ops}]\n"
      "    queue: reports\n"
      "    priority: -2\n"
      "    description: dropped\n"
      "production:\n"
      "  <<: *default\n"
      "  report:\n"
      "    class: ProdReport\n"
      "    schedule: '0 7 * * *'\n"
      "  backup:\n"
      "    class: Backup\n"
      "    schedule: '@daily'\n"
      "staging:\n";
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::map<std::string, std::string> classes;  // task -> class
  } cases[] = {
      {"merged section, own entries win", "production",
       {{"backup", "Backup"}, {"cleanup", "Cleanup"}, {"report", "ProdReport"}}},
      {"anchored section", "default", {{"cleanup", "Cleanup"}, {"report", "Report"}}},
      {"section without value", "staging", {}},
  };
  // Written once, since only TAVRIN_ENV differs between cases.
  write_file("recurring.yml", shared);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("TAVRIN_ENV", c.env);
    logging::LogCapture capture(*logging::Filter::parse("info"));
    const auto schedule = load_schedule("recurring.yml");
    ASSERT_TRUE(schedule);
    // The result holds one task map, the section chosen by TAVRIN_ENV, even when that section has
    // no tasks.
    ASSERT_EQ(schedule->size(), 1u);
    std::map<std::string, std::string> classes;
    for (const auto& [name, entry] : schedule->front()) classes[name] = entry.class_name;
    EXPECT_EQ(classes, c.classes);
    EXPECT_TRUE(logged(capture.lines(), "Loading schedule from: recurring.yml"));
    // The logged count is the number of tasks in the chosen section: 3, 2 and 0 for the three
    // cases.
    EXPECT_TRUE(logged(capture.lines(), fmt::format("Loaded {} scheduled tasks", c.classes.size())));
  }
  // Fields beyond the class survive loading: in the default section report keeps its queue, its
  // negative priority and both elements of args, the number 1 and the map {to: ops}.
  ScopedEnv env("TAVRIN_ENV", "default");
  const auto report = load_schedule("recurring.yml")->front().at("report");
  EXPECT_EQ(report.queue, "reports");
  EXPECT_EQ(report.priority, -2);
  ASSERT_TRUE(report.args);
  EXPECT_EQ(report.args->size(), 2u);
}

// A missing path is not an error: the result is empty and the fact is logged at info.
TEST_F(ScheduleFile, NoPathMeansNoSchedule) {
  logging::LogCapture capture(*logging::Filter::parse("info"));
  EXPECT_FALSE(load_schedule(std::nullopt));
  EXPECT_TRUE(logged(capture.lines(), "No schedule file found, running without scheduled tasks"));
}

// Each input must throw a TavrinError of the listed kind whose text contains the listed part, and
// log its ERROR line; the Config cases log none. The whole file is checked, not just the chosen
// section: production's task b lacks a schedule and fails loading though development is selected.
// With TAVRIN_ENV unset the section is development, and an empty TAVRIN_ENV is looked up as the
// name '' instead of falling back.
TEST_F(ScheduleFile, UnusableFilesFailWithTheirKindAndLogLine) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: a directory of that name
    std::optional<std::string> env;
    TavrinError::Kind kind;
    std::string log;       // the ERROR line, empty for none
    std::string message;   // a part of the error's text
  } cases[] = {
      {"a directory", std::nullopt, std::nullopt, TavrinError::Kind::Io, "Failed to read schedule file recurring.yml: ",
       "Is a directory"},
      {"empty file", "", std::nullopt, TavrinError::Kind::Yaml, "Failed to parse schedule file: ", ""},
      {"two documents", "development:\n---\nproduction:\n", std::nullopt, TavrinError::Kind::Yaml,
       "Failed to parse schedule file: ", ""},
      {"syntax error with its position", "development:\n  job: [unclosed\n", std::nullopt, TavrinError::Kind::Yaml,
       "Failed to parse schedule file: ", "line"},
      {"merge of a scalar", "development:\n  <<: 3\n", std::nullopt, TavrinError::Kind::Yaml,
       "Failed to apply YAML merge keys in schedule file: ", ""},
      {"tasks at the top", "job:\n  class: Job\n  schedule: '@daily'\n", std::nullopt, TavrinError::Kind::Yaml,
       "Failed to parse schedule file: ", ""},
      {"missing schedule in another section",
       "development:\n  a:\n    class: A\n    schedule: '@daily'\nproduction:\n  b:\n    class: B\n",
       std::nullopt, TavrinError::Kind::Yaml, "Failed to parse schedule file: ", "schedule"},
      {"null document", "---\n", std::nullopt, TavrinError::Kind::Config, "",
       "Environment 'development' not found in config. Available environments: []"},
      {"empty environment name", "development:\n", std::string(), TavrinError::Kind::Config, "",
       "Environment '' not found in config. Available environments: [\"development\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir dir;
    ScopedEnv env("TAVRIN_ENV", c.env);
    if (c.text) {
      write_file("recurring.yml", *c.text);
    } else {
      // A directory under the schedule's name is found by discovery but fails when read, giving
      // the Io case.
      std::filesystem::create_directory("recurring.yml");
    }
    logging::LogCapture capture(*logging::Filter::parse("info"));
    try {
      // Going through discovery means the default name in the work directory is what gets loaded.
      load_schedule(find_schedule_path());
      ADD_FAILURE() << "loaded";
    } catch (const TavrinError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.message();
      // An empty expected part always matches, since find of an empty string returns 0.
      EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();
    }
    if (!c.log.empty()) EXPECT_TRUE(logged(capture.lines(), c.log));
    if (c.log.empty()) EXPECT_FALSE(logged(capture.lines(), "ERROR"));
  }
}

}  // namespace
}  // namespace tavrin::scheduler
