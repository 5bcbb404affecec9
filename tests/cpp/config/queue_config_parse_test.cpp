/*
 * Tests QueueConfig::parse_yaml, which turns YAML text into a QueueConfig. It reads either a flat
 * document or one top-level section chosen by the env argument, TAVRIN_ENV, or development. A
 * table of documents compares the whole parsed record with the expected one, and a log test checks
 * when the section choice reaches info. An error table pins the exact kind and message for broken
 * YAML, wrong types, out-of-range numbers, bad selectors and missing sections. Both fixtures unset
 * TAVRIN_ENV, so rows without an env argument fall back to development.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/queue_config.hpp"
#include "config/scoped_env.hpp"
#include "error/error.hpp"
#include "logging/capture.hpp"

namespace tavrin::config {
namespace {

using testing::ScopedEnv;

// Named empty value so rows read as "no environment argument".
const std::optional<std::string> kNoEnv;

// One row: the YAML text, the env argument passed to parse_yaml, and the full record it must
// produce.
struct ParseCase {
  const char* description;
  const char* yaml;
  std::optional<std::string> env;
  QueueConfig expected;
};

// Makes failure output name the row by its description.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.description; }

class QueueConfigParse : public ::testing::TestWithParam<ParseCase> {
 protected:
  // Unset so a value from the shell cannot change which section rows without an argument pick.
  ScopedEnv no_tavrin_env_{"TAVRIN_ENV", std::nullopt};
};

TEST_P(QueueConfigParse, ReadsTheRecord) {
  // Compares the whole record, so any field parsed differently, including one present that should
  // be absent, fails the row.
  EXPECT_EQ(QueueConfig::parse_yaml(GetParam().yaml, GetParam().env), GetParam().expected);
}

// Fields are given in the order queues, threads, polling_interval, processes. Trailing ones left
// out stay absent.
WorkerConfig worker(std::optional<QueueSelector> queues, std::optional<std::uint32_t> threads = {},
                    std::optional<double> polling_interval = {}, std::optional<std::uint32_t> processes = {}) {
  return {std::move(queues), threads, polling_interval, processes};
}

// The host names as written: a sequence of strings.
YamlValue hosts(const std::vector<std::string>& names) {
  // Each name becomes a string node. The expected value is then the raw sequence kept for
  // control_plane_hosts rather than a converted list.
  YamlValue::Sequence items;
  for (const auto& name : names) items.push_back({name});
  return {items};
}

// Flat: no section keys, every field present. "*" reads as QueueSelector::all(), a list as list()
// and a plain string as single(). The integer 1 for polling_interval reads as 1.0.
constexpr const char* kFullFlat = R"(
name: shop
database:
  url: postgres://u:p@db/shop
workers:
  - queues: "*"
    threads: 5
    polling_interval: 1
    processes: 2
  - queues: [mail, "reports*"]
  - queues: critical
    polling_interval: 0.5
dispatchers:
  - polling_interval: 1.5
    batch_size: 100
    concurrency_maintenance_interval: 600
    concurrency_maintenance: false
    processes: 1
)";

// staging: ~ is a null section, which parses to a default record with every field absent.
constexpr const char* kPerEnvironment = R"(
development:
  workers:
    - threads: 1
production:
  name: shop
  workers:
    - threads: 8
staging: ~
)";

// Each worker merges the anchored defaults. A key written beside the merge, like threads: 9,
// overrides the merged value, giving threads 9 with polling_interval 2.0.
constexpr const char* kAnchors = R"(
defaults: &defaults
  threads: 3
  polling_interval: 2
production:
  workers:
    - <<: *defaults
      queues: mail
    - <<: *defaults
      threads: 9
)";

// Traces from the rows: "production" selects name shop with one 8-thread worker; no argument
// selects development's 1-thread worker. A top-level control_plane_hosts beside sections is copied
// into the chosen section, even a null one, unless that section has its own key, which wins even
// when null. Quoted '1' stays a string, tags on keys and values are dropped, unknown keys are
// ignored at every level, and a non-string top-level key never counts as a section.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueConfigParse,
    ::testing::Values(
        ParseCase{"flat document, every key",
                  kFullFlat,
                  kNoEnv,
                  {"shop",
                   DatabaseConfig{"postgres://u:p@db/shop"},
                   std::vector<WorkerConfig>{worker(QueueSelector::all(), 5, 1.0, 2),
                                             worker(QueueSelector::list({"mail", "reports*"})),
                                             worker(QueueSelector::single("critical"), {}, 0.5)},
                   std::vector<DispatcherConfig>{{1.5, 100, 600.0, false, 1}}}},
        ParseCase{"environment from the argument", kPerEnvironment, "production",
                  {"shop", {}, std::vector<WorkerConfig>{worker({}, 8)}, {}}},
        ParseCase{"development by default", kPerEnvironment, kNoEnv,
                  {{}, {}, std::vector<WorkerConfig>{worker({}, 1)}, {}}},
        ParseCase{"null section", kPerEnvironment, "staging", {}},
        ParseCase{"flat ignores environment keys and env",
                  "workers: [{threads: 2}]\nproduction:\n  workers: [{threads: 9}]\n", "production",
                  {{}, {}, std::vector<WorkerConfig>{worker({}, 2)}, {}}},
        ParseCase{"database alone makes it flat", "database: {url: x}\nname: n\n", "production",
                  {"n", DatabaseConfig{"x"}, {}, {}}},
        ParseCase{"the dashboard's host names", "production:\n  control_plane_hosts: [a.example, B.example.]\n",
                  "production", {{}, {}, {}, {}, hosts({"a.example", "B.example."})}},
        ParseCase{"the dashboard's host names alone make it flat", "control_plane_hosts: [a.example]\nversion: 2\n",
                  "production", {{}, {}, {}, {}, hosts({"a.example"})}},
        ParseCase{"top-level host names above the sections serve the chosen one",
                  "control_plane_hosts: [a.example]\nproduction:\n  name: shop\n  workers: [{threads: 5}]\n",
                  "production", {"shop", {}, std::vector<WorkerConfig>{worker({}, 5)}, {}, hosts({"a.example"})}},
        ParseCase{"top-level host names below the sections serve the chosen one",
                  "production: {name: p}\ndevelopment: {name: d}\ncontrol_plane_hosts: [a.example]\n", kNoEnv,
                  {"d", {}, {}, {}, hosts({"a.example"})}},
        ParseCase{"top-level host names serve a null section", "control_plane_hosts: [a.example]\nstaging: ~\n",
                  "staging", {{}, {}, {}, {}, hosts({"a.example"})}},
        ParseCase{"a section's own host names decide for it",
                  "control_plane_hosts: [a.example]\nproduction: {control_plane_hosts: [b.example]}\n",
                  "production", {{}, {}, {}, {}, hosts({"b.example"})}},
        ParseCase{"a section's own null host names decide for it",
                  "control_plane_hosts: [a.example]\nproduction: {control_plane_hosts: ~}\n", "production",
                  {{}, {}, {}, {}, YamlValue{}}},
        ParseCase{"the dashboard's host names beside the name make it flat",
                  "name: shop\ncontrol_plane_hosts: [a.example]\n", kNoEnv, {"shop", {}, {}, {}, hosts({"a.example"})}},
        // The client refuses these, naming the setting.
        ParseCase{"the dashboard's host names of another type are kept", "control_plane_hosts: a.example\n", kNoEnv,
                  {{}, {}, {}, {}, YamlValue{std::string("a.example")}}},
        ParseCase{"null host names are kept", "development:\n  control_plane_hosts: ~\n", kNoEnv,
                  {{}, {}, {}, {}, YamlValue{}}},
        ParseCase{"document marker only", "---\n", "production", {}},
        ParseCase{"explicit null document", "~\n", kNoEnv, {}},
        ParseCase{"empty workers list is kept", "workers: []\n", kNoEnv, {{}, {}, std::vector<WorkerConfig>{}, {}}},
        ParseCase{"null workers and database are absent", "workers: ~\ndispatchers:\ndatabase: ~\nname: ~\n", kNoEnv,
                  {}},
        ParseCase{"null entry has every field absent", "workers: [~]\ndispatchers: [~]\n", kNoEnv,
                  {{}, {}, std::vector<WorkerConfig>{WorkerConfig{}}, std::vector<DispatcherConfig>{{}}}},
        ParseCase{"unknown keys ignored at every level",
                  "extra: 1\nworkers:\n  - thread: 4\n    threads: 2\ndatabase: {url: u, pool: 5}\n", kNoEnv,
                  {{}, DatabaseConfig{"u"}, std::vector<WorkerConfig>{worker({}, 2)}, {}}},
        ParseCase{"tags on values and keys are ignored", "workers:\n  - !k threads: !n 3\n    queues: [!q a]\n",
                  kNoEnv, {{}, {}, std::vector<WorkerConfig>{worker(QueueSelector::list({"a"}), 3)}, {}}},
        ParseCase{"quoted number is a text", "workers: [{queues: '1'}]\nname: '2'\n", kNoEnv,
                  {"2", {}, std::vector<WorkerConfig>{worker(QueueSelector::single("1"))}, {}}},
        ParseCase{"anchors and merge keys", kAnchors, "production",
                  {{}, {}, std::vector<WorkerConfig>{worker(QueueSelector::single("mail"), 3, 2.0),
                                                     worker({}, 9, 2.0)}, {}}},
        ParseCase{"empty name section is found by the empty env", "'': {name: blank}\ndev: ~\n", "",
                  {"blank", {}, {}, {}}},
        ParseCase{"non-string top-level keys are not sections", "1: {name: one}\ndevelopment: {name: dev}\n", kNoEnv,
                  {"dev", {}, {}, {}}}));

// Checks that the section choice is the only thing logged at info. A flat document and a
// marker-only document log nothing there.
TEST(QueueConfigParseLog, OnlyTheSectionChoiceLogsAtInfo) {
  ScopedEnv no_env("TAVRIN_ENV", std::nullopt);
  {
    logging::LogCapture log(*logging::Filter::parse("info"));
    QueueConfig::parse_yaml("workers: []\nproduction: {}\n", std::optional<std::string>("production"));
    QueueConfig::parse_yaml("---\n", std::optional<std::string>("production"));
    // Neither call goes through the section choice, even though env is given.
    EXPECT_TRUE(log.lines().empty());
  }
  logging::LogCapture log(*logging::Filter::parse("info"));
  QueueConfig::parse_yaml("production: {}\n", std::optional<std::string>("production"));
  // A sectioned document logs the choice and its confirmation, two lines in all.
  EXPECT_EQ(log.lines().size(), 2u);
}

// The kind and full message parse_yaml must throw for one document.
struct ErrorCase {
  const char* yaml;
  TavrinError::Kind kind;
  const char* message;
};

class QueueConfigParseError : public ::testing::TestWithParam<ErrorCase> {
 protected:
  ScopedEnv no_tavrin_env_{"TAVRIN_ENV", std::nullopt};
};

// Passes kNoEnv, so sectioned documents look for development.
TEST_P(QueueConfigParseError, FailsWithTheReadersMessage) {
  try {
    QueueConfig::parse_yaml(GetParam().yaml, kNoEnv);
    // Reached only if parse_yaml returns instead of throwing.
    FAIL() << "no error";
  } catch (const TavrinError& e) {
    EXPECT_EQ(e.kind(), GetParam().kind);
    EXPECT_EQ(e.message(), GetParam().message);
  }
}

using Kind = TavrinError::Kind;

// A document holding only name: shop is read as sections, so its one key is listed as an available
// environment, while a non-string key like 1 is left out of that list. An empty or comment-only
// document fails as end of input, not as a missing section. -1 and 4294967296, one past the u32
// maximum 4294967295, are invalid values, while 2.5 and '2' are wrong types. Queue selector errors
// carry no position.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueConfigParseError,
    ::testing::Values(
        ErrorCase{"name: shop\n", Kind::Config,
                  "Configuration error: Environment 'development' not found in config. Available environments: "
                  "[\"name\"]"},
        ErrorCase{"{}\n", Kind::Config,
                  "Configuration error: Environment 'development' not found in config. Available environments: []"},
        ErrorCase{"control_plane_hosts: [a.example]\nproduction: {}\n", Kind::Config,
                  "Configuration error: Environment 'development' not found in config. Available environments: "
                  "[\"production\"]"},
        ErrorCase{"1: {}\nproduction: {}\n", Kind::Config,
                  "Configuration error: Environment 'development' not found in config. Available environments: "
                  "[\"production\"]"},
        ErrorCase{"", Kind::Yaml, "YAML error: EOF while parsing a value"},
        ErrorCase{"# nothing\n", Kind::Yaml, "YAML error: EOF while parsing a value"},
        ErrorCase{"workers:\n  - threads: 1\n   queues: a\n", Kind::Yaml,
                  "YAML error: end of sequence not found at line 3 column 4"},
        ErrorCase{"5\n", Kind::Yaml, "YAML error: invalid type: integer, expected struct QueueConfig at line 1 column 1"},
        ErrorCase{"[a]\n", Kind::Yaml, "YAML error: invalid type: sequence, expected struct QueueConfig at line 1 column 1"},
        ErrorCase{"workers: {a: 1}\n", Kind::Yaml,
                  "YAML error: workers: invalid type: map, expected a sequence at line 1 column 10"},
        ErrorCase{"workers: [5]\n", Kind::Yaml,
                  "YAML error: workers[0]: invalid type: integer, expected struct WorkerConfig at line 1 column 11"},
        ErrorCase{"dispatchers: [[1]]\n", Kind::Yaml,
                  "YAML error: dispatchers[0]: invalid type: sequence, expected struct DispatcherConfig at line 1 "
                  "column 15"},
        ErrorCase{"database: x\n", Kind::Yaml,
                  "YAML error: database: invalid type: string, expected struct DatabaseConfig at line 1 column 11"},
        ErrorCase{"database: {}\n", Kind::Yaml, "YAML error: database: missing field `url` at line 1 column 11"},
        ErrorCase{"database: {url: 5}\n", Kind::Yaml,
                  "YAML error: database.url: invalid type: integer, expected a string at line 1 column 17"},
        ErrorCase{"database: {url: ~}\n", Kind::Yaml,
                  "YAML error: database.url: invalid type: unit value, expected a string at line 1 column 17"},
        ErrorCase{"workers: [{threads: -1}]\n", Kind::Yaml,
                  "YAML error: workers[0].threads: invalid value: integer, expected u32 at line 1 column 21"},
        ErrorCase{"workers: [{threads: 2.5}]\n", Kind::Yaml,
                  "YAML error: workers[0].threads: invalid type: floating point, expected u32 at line 1 column 21"},
        ErrorCase{"workers: [{threads: '2'}]\n", Kind::Yaml,
                  "YAML error: workers[0].threads: invalid type: string, expected u32 at line 1 column 21"},
        ErrorCase{"workers: [{processes: 4294967296}]\n", Kind::Yaml,
                  "YAML error: workers[0].processes: invalid value: integer, expected u32 at line 1 "
                  "column 23"},
        ErrorCase{"workers: [{polling_interval: fast}]\n", Kind::Yaml,
                  "YAML error: workers[0].polling_interval: invalid type: string, expected f64 at line 1 "
                  "column 30"},
        ErrorCase{"dispatchers: [{batch_size: -5}]\n", Kind::Yaml,
                  "YAML error: dispatchers[0].batch_size: invalid value: integer, expected u64 at line 1 column 28"},
        ErrorCase{"dispatchers: [{concurrency_maintenance: 'true'}]\n", Kind::Yaml,
                  "YAML error: dispatchers[0].concurrency_maintenance: invalid type: string, expected a "
                  "boolean at line 1 column 41"},
        ErrorCase{"workers: [{5: 1}]\n", Kind::Yaml,
                  "YAML error: workers[0]: invalid type: integer, expected field identifier at line 1 column 12"},
        ErrorCase{"workers: []\ntrue: 1\n", Kind::Yaml,
                  "YAML error: invalid type: boolean, expected field identifier at line 2 column 1"},
        ErrorCase{"workers: [{queues: [a, 1]}]\n", Kind::Yaml, "YAML error: Queue name must be a string"},
        ErrorCase{"workers: [{queues: 1}]\n", Kind::Yaml,
                  "YAML error: Queues must be '*', a string, or a list of strings"},
        ErrorCase{"workers: [{threads: 1, threads: 2}]\n", Kind::Yaml,
                  "YAML error: duplicate entry with key \"threads\" at line 1 column 24"},
        ErrorCase{"workers:\n  - <<: 1\n", Kind::Yaml,
                  "YAML error: expected a mapping or list of mappings for merging, but found scalar at line 2 column 9"}));

}  // namespace
}  // namespace tavrin::config
