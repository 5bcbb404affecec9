/*
 * Tests config::parse_env_config_strict, which picks one entry from a map of named sections. It
 * uses the explicit argument first, then TAVRIN_ENV, then "development". The table checks the
 * chosen value and the two info lines that name the choice. Separate tests cover a TAVRIN_ENV that
 * is not valid UTF-8, and the Config error that lists the available names when the chosen one is
 * absent.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "config/scoped_env.hpp"
#include "error/error.hpp"
#include "logging/capture.hpp"
#include "config/parse_env_config.hpp"

namespace tavrin::utils {
namespace {

using config::testing::ScopedEnv;

// Holds an empty name and a capitalised name beside the usual ones. This lets rows show that an
// empty string selects the "" section and that matching is case-sensitive.
const std::map<std::string, int> kSections = {{"development", 1}, {"production", 2}, {"", 3}, {"Production", 4}};

struct ChoiceCase {
  const char* description;
  std::optional<std::string> env;
  std::optional<std::string> tavrin_env;
  int expected;
  const char* chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.description; }

class ParseEnvConfigChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ParseEnvConfigChoice, PicksTheSectionAndSaysSo) {
  const auto& c = GetParam();
  // Sets or unsets TAVRIN_ENV for this case only and restores it when the test body ends.
  ScopedEnv variable("TAVRIN_ENV", c.tavrin_env);
  // Only info and above are captured, so exactly the two choice lines are expected.
  logging::LogCapture log(*logging::Filter::parse("info"));

  EXPECT_EQ(config::parse_env_config_strict(kSections, c.env), c.expected);

  const auto lines = log.lines();
  // The first line reports the chosen name, the second confirms loading. An empty name leaves both
  // lines ending in ": " and "''" respectively.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" INFO tavrin::utils: "), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(std::string("Using environment: ") + c.chosen)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(std::string("Loaded configuration from environment '") + c.chosen + "'"))
      << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseEnvConfigChoice,
    ::testing::Values(ChoiceCase{"argument wins over TAVRIN_ENV", "production", "development", 2, "production"},
                      ChoiceCase{"TAVRIN_ENV without argument", std::nullopt, "production", 2, "production"},
                      ChoiceCase{"default development", std::nullopt, std::nullopt, 1, "development"},
                      ChoiceCase{"empty argument is the empty name", "", "production", 3, ""},
                      ChoiceCase{"empty TAVRIN_ENV is the empty name", std::nullopt, "", 3, ""},
                      ChoiceCase{"case-sensitive", "Production", std::nullopt, 4, "Production"}));

TEST(ParseEnvConfigStrict, InvalidUnicodeInTavrinEnvCountsAsUnset) {
  // The trailing 0xff byte makes the value invalid UTF-8. The lookup then treats TAVRIN_ENV as
  // unset and falls back to development (1) instead of failing.
  ScopedEnv variable("TAVRIN_ENV", std::string("prod\xff"));
  EXPECT_EQ(config::parse_env_config_strict(kSections, std::nullopt), 1);
}

struct MissingCase {
  std::map<std::string, int> sections;
  const char* message;
};

class ParseEnvConfigMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(ParseEnvConfigMissing, ListsTheAvailableSections) {
  try {
    // No map in the table contains "staging", so every row must throw.
    config::parse_env_config_strict(GetParam().sections, std::optional<std::string>("staging"));
    // Reached only when no exception is thrown.
    FAIL() << "no error";
  } catch (const TavrinError& e) {
    EXPECT_EQ(e.kind(), TavrinError::Kind::Config);
    EXPECT_EQ(e.message(), GetParam().message);
  }
}

// Names are listed in double quotes, in the map's sorted order, with an inner quote escaped by a
// backslash (a"b prints as "a\"b"). An empty map prints as [].
INSTANTIATE_TEST_SUITE_P(
    Table, ParseEnvConfigMissing,
    ::testing::Values(
        MissingCase{{}, "Configuration error: Environment 'staging' not found in config. Available environments: []"},
        MissingCase{{{"production", 1}},
                    "Configuration error: Environment 'staging' not found in config. Available environments: "
                    "[\"production\"]"},
        MissingCase{{{"a\"b", 1}, {"dev", 2}},
                    "Configuration error: Environment 'staging' not found in config. Available environments: "
                    "[\"a\\\"b\", \"dev\"]"}));

}  // namespace
}  // namespace tavrin::utils
