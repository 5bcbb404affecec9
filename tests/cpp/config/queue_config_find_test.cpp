/*
 * Tests QueueConfig::find, which locates the config file, reads it, expands environment references
 * twice and parses the section chosen by environment. The search order shown is TAVRIN_CONFIG,
 * then queue.yml, then config/queue.yml, and each call reads the file again. Every test runs in a
 * ScopedWorkDir with TAVRIN_CONFIG and TAVRIN_ENV unset by the fixture. Failures come back as
 * TavrinError of kind Config, Io or Yaml, and the tests check exact messages, including that
 * values brought in by references are never echoed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/queue_config.hpp"
#include "config/scoped_env.hpp"
#include "error/error.hpp"

namespace tavrin::config {
namespace {

using testing::ScopedEnv;
using testing::ScopedWorkDir;

// Creates the parent directories so nested paths like config/queue.yml can be written. An empty
// parent means the current directory. Binary mode writes the bytes exactly, including the invalid
// UTF-8 used below.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Copies the optional name out so EXPECT_EQ can compare it with a string literal.
std::optional<std::string> name_of(const QueueConfig& config) { return config.name; }

class QueueConfigFind : public ::testing::Test {
 protected:
  // Declared before the variable guards, so it is constructed first and destroyed last, after both
  // variables have been restored.
  ScopedWorkDir dir_;
  ScopedEnv no_config_{"TAVRIN_CONFIG", std::nullopt};
  ScopedEnv no_env_{"TAVRIN_ENV", std::nullopt};

  // Returns the thrown error so tests can inspect its kind and message. If find returns normally,
  // the test is marked failed and an empty generic error is returned so the caller can still
  // continue.
  TavrinError find_error(const std::optional<std::string>& env = std::nullopt) {
    try {
      QueueConfig::find(env);
    } catch (const TavrinError& e) {
      return e;
    }
    ADD_FAILURE() << "find succeeded";
    return TavrinError::generic("");
  }
};

TEST_F(QueueConfigFind, PrefersQueueYmlOverConfigDirectory) {
  write_file("queue.yml", "workers: []\nname: top\n");
  write_file("config/queue.yml", "workers: []\nname: nested\n");
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "top");
  std::filesystem::remove("queue.yml");
  // With queue.yml removed, config/queue.yml is used, which shows it is only the fallback.
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "nested");
}

TEST_F(QueueConfigFind, TavrinConfigNamesTheFile) {
  write_file("queue.yml", "workers: []\nname: default\n");
  write_file("elsewhere/jobs.yaml", "workers: []\nname: chosen\n");
  ScopedEnv config("TAVRIN_CONFIG", "elsewhere/jobs.yaml");
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "chosen");
}

TEST_F(QueueConfigFind, TavrinConfigFollowsSymbolicLinks) {
  write_file("real.yml", "workers: []\nname: linked\n");
  // The link target is relative, so it resolves inside the test directory.
  std::filesystem::create_symlink("real.yml", "link.yml");
  ScopedEnv config("TAVRIN_CONFIG", "link.yml");
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "linked");
}

TEST_F(QueueConfigFind, MissingTavrinConfigFileFailsWithoutFallback) {
  write_file("queue.yml", "workers: []\n");
  // With TAVRIN_CONFIG naming a missing path, find fails rather than falling back to the queue.yml
  // that exists.
  ScopedEnv config("TAVRIN_CONFIG", "missing/queue.yml");
  const auto error = find_error();
  EXPECT_EQ(error.kind(), TavrinError::Kind::Config);
  EXPECT_EQ(error.message(), "Configuration error: Config file specified in TAVRIN_CONFIG not found: missing/queue.yml");
}

TEST_F(QueueConfigFind, NoFileAnywhere) {
  const auto error = find_error();
  EXPECT_EQ(error.kind(), TavrinError::Kind::Config);
  EXPECT_EQ(error.message(),
            "Configuration error: Config file not found. Searched: TAVRIN_CONFIG env var, queue.yml, config/queue.yml");
}

TEST_F(QueueConfigFind, TavrinConfigThatIsNotUnicodeCountsAsUnset) {
  write_file("queue.yml", "workers: []\nname: default\n");
  // The 0xff byte makes the variable invalid UTF-8, so find ignores it and reads queue.yml.
  ScopedEnv config("TAVRIN_CONFIG", std::string("bad\xff.yml"));
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "default");
}

TEST_F(QueueConfigFind, UnreadableTextIsAnIoError) {
  // A directory named queue.yml makes reading fail with the system's message, as kind Io.
  std::filesystem::create_directory("queue.yml");
  auto error = find_error();
  EXPECT_EQ(error.kind(), TavrinError::Kind::Io);
  EXPECT_EQ(error.message(), "IO error: queue.yml: Is a directory");

  std::filesystem::remove("queue.yml");
  // The 0xe9 byte is not valid UTF-8, which is also reported as Io rather than Yaml, so the
  // failure comes before parsing.
  write_file("queue.yml", "name: caf\xe9\n");
  error = find_error();
  EXPECT_EQ(error.kind(), TavrinError::Kind::Io);
  EXPECT_EQ(error.message(), "IO error: stream did not contain valid UTF-8");
}

TEST_F(QueueConfigFind, BadYamlNamesLineAndColumn) {
  write_file("queue.yml", "workers:\n  - threads: 1\n    queues: [a\n");
  const auto error = find_error();
  EXPECT_EQ(error.kind(), TavrinError::Kind::Yaml);
  EXPECT_EQ(error.message(), "YAML error: end of sequence flow not found at line 4 column 1");
}

TEST_F(QueueConfigFind, ExpandsReferencesTwiceBeforeParsing) {
  ScopedEnv url("TV_DB_URL", "postgres://app:secret@db/app");
  // TV_INDIRECT holds a reference. The first pass writes ${TV_THREADS} into the file text and the
  // second turns it into 7, which then parses as an unsigned integer.
  ScopedEnv indirect("TV_INDIRECT", "${TV_THREADS}");
  ScopedEnv threads("TV_THREADS", "7");
  ScopedEnv unset("TV_UNSET_URL", std::nullopt);
  write_file("queue.yml",
             "production:\n"
             "  database: {url: \"${TV_DB_URL}\"}\n"
             "  workers: [{threads: $TV_INDIRECT}]\n"
             "staging:\n"
             "  database: {url: $TV_UNSET_URL}\n");
  const auto production = QueueConfig::find(std::optional<std::string>("production"));
  ASSERT_TRUE(production.database);
  EXPECT_EQ(production.database->url, "postgres://app:secret@db/app");
  ASSERT_TRUE(production.workers);
  EXPECT_EQ(production.workers->at(0).threads, 7u);
  const auto staging = QueueConfig::find(std::optional<std::string>("staging"));
  // An unset reference is kept as written and parses as that literal URL.
  EXPECT_EQ(staging.database->url, "$TV_UNSET_URL");
}

// A value of the wrong type is named by its path and kind only: it may be a
// secret that a reference brought in.
TEST_F(QueueConfigFind, RejectedValuesFromReferencesAreNeverEchoed) {
  // The value comes from TV_VALUE. Each message names the field path, the YAML type found and the
  // type expected, with the position of the reference as written in the file. For example,
  // "database: " is 10 characters, so ${TV_VALUE} starts at column 11.
  const struct {
    const char* file;
    const char* value;
    const char* message;
  } cases[] = {
      {"database: ${TV_VALUE}\n", "postgres://app:S3cretPw@db/app",
       "YAML error: database: invalid type: string, expected struct DatabaseConfig at line 1 column 11"},
      {"database: {url: $TV_VALUE}\n", "[S3cretPw]",
       "YAML error: database.url: invalid type: sequence, expected a string at line 1 column 17"},
      {"workers: [{threads: $TV_VALUE}]\n", "S3cretPw",
       "YAML error: workers[0].threads: invalid type: string, expected u32 at line 1 column 21"},
      {"workers: [{threads: $TV_VALUE}]\n", "73927392739273",
       "YAML error: workers[0].threads: invalid value: integer, expected u32 at line 1 column 21"},
      {"workers: [{polling_interval: $TV_VALUE}]\n", "true",
       "YAML error: workers[0].polling_interval: invalid type: boolean, expected f64 at line 1 column 30"},
      {"dispatchers: [{concurrency_maintenance: $TV_VALUE}]\n", "0.7392",
       "YAML error: dispatchers[0].concurrency_maintenance: invalid type: floating point, expected a boolean at "
       "line 1 column 41"},
      {"name: $TV_VALUE\nworkers: []\n", "{S3cretPw: 1}",
       "YAML error: name: invalid type: map, expected a string at line 1 column 7"},
      {"workers: [{$TV_VALUE: 1}]\n", "73927392739273",
       "YAML error: workers[0]: invalid type: integer, expected field identifier at line 1 column 12"},
  };
  // In the fourth row, 73927392739273 is an integer above the u32 maximum 4294967295, so it is an
  // invalid value, not a wrong type. The last row shows a value used as a key is rejected the same
  // way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ScopedEnv value("TV_VALUE", c.value);
    write_file("queue.yml", c.file);
    const auto error = find_error();
    EXPECT_EQ(error.kind(), TavrinError::Kind::Yaml);
    EXPECT_EQ(error.message(), c.message);
    // Checks fragments of both the text values and the numeric ones.
    for (const char* secret : {"S3cret", "7392"}) EXPECT_EQ(error.message().find(secret), std::string::npos);
  }
}

TEST_F(QueueConfigFind, TavrinEnvChoosesTheSection) {
  write_file("queue.yml", "development: {name: dev}\nproduction: {name: prod}\n");
  // With neither argument nor TAVRIN_ENV, the development section is used.
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "dev");
  ScopedEnv env("TAVRIN_ENV", "production");
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "prod");
  // The explicit argument overrides TAVRIN_ENV, and an absent section is a Config error.
  const auto error = find_error(std::optional<std::string>("qa"));
  EXPECT_EQ(error.kind(), TavrinError::Kind::Config);
  EXPECT_NE(error.message().find("Environment 'qa' not found in config."), std::string::npos);
}

TEST_F(QueueConfigFind, ReadsTheFileAfreshEachCall) {
  write_file("queue.yml", "workers: []\nname: first\n");
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "first");
  write_file("queue.yml", "workers: []\nname: second\n");
  // A changed file is seen on the next call, so nothing is cached between calls.
  EXPECT_EQ(name_of(QueueConfig::find(std::nullopt)), "second");
}

}  // namespace
}  // namespace tavrin::config

namespace tavrin::config {
namespace {

// In the empty directory file_configured is false. Setting TAVRIN_CONFIG, even to a missing path,
// makes it true. So does a file at config/queue.yml whose YAML is invalid.
TEST_F(QueueConfigFind, FileConfiguredTellsAbsenceFromAnUnusableFile) {
  EXPECT_FALSE(QueueConfig::file_configured());
  {
    ScopedEnv config("TAVRIN_CONFIG", "missing/queue.yml");
    EXPECT_TRUE(QueueConfig::file_configured());
  }
  write_file("config/queue.yml", "not: [valid");
  EXPECT_TRUE(QueueConfig::file_configured());
}

}  // namespace
}  // namespace tavrin::config
