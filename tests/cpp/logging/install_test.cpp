/*
 * Tests the functions that turn environment variables into logging settings: settings_from_env
 * (format and colour), filter_from_env (directives with an info fallback) and
 * text_colouring_from_env. Each is fed a map through an EnvLookup, so the real environment is
 * never read. The last test flips the process-wide text colouring switch through paint() and puts
 * its earlier value back.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "logging/install.hpp"
#include "logging/text_colour.hpp"

namespace tavrin::logging {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda copies the map, so the lookup stays usable after the caller's map is gone. A missing
// name gives nullopt, which keeps "unset" apart from an empty value.
EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// format_name is TAVRIN_LOG_FORMAT exactly as given, or "console" when the variable is unset.
struct SettingsCase {
  Env env;
  bool terminal;
  Format format;
  bool colour;
  const char* format_name;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  for (const auto& [name, value] : c.env) *os << name << '=' << value << ' ';
  *os << (c.terminal ? "on a terminal" : "redirected");
}

class SettingsFromEnvTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFromEnvTest, ChoosesFormatAndColour) {
  const auto& c = GetParam();
  const auto settings = settings_from_env(lookup(c.env), c.terminal);
  EXPECT_EQ(settings.style.format, c.format);
  EXPECT_EQ(settings.style.colour, c.colour);
  EXPECT_EQ(settings.format_name, c.format_name);
}

// Colour follows the terminal unless TAVRIN_COLOR is exactly "never" or "always". Other spellings,
// such as upper case, are ignored, and NO_COLOR has no effect here. Json and logfmt never colour,
// even with "always". An unknown or wrongly cased format falls back to Console, but format_name
// keeps the text as given.
INSTANTIATE_TEST_SUITE_P(
    Env, SettingsFromEnvTest,
    ::testing::Values(SettingsCase{{}, false, Format::Console, false, "console"},
                      SettingsCase{{}, true, Format::Console, true, "console"},
                      SettingsCase{{{"TAVRIN_COLOR", "never"}}, true, Format::Console, false, "console"},
                      SettingsCase{{{"TAVRIN_COLOR", "always"}}, false, Format::Console, true, "console"},
                      SettingsCase{{{"TAVRIN_COLOR", "ALWAYS"}}, false, Format::Console, false, "console"},
                      SettingsCase{{{"TAVRIN_COLOR", "NEVER"}}, true, Format::Console, true, "console"},
                      SettingsCase{{{"NO_COLOR", "1"}}, true, Format::Console, true, "console"},
                      SettingsCase{{{"TAVRIN_LOG_FORMAT", "console"}}, true, Format::Console, true, "console"},
                      SettingsCase{{{"TAVRIN_LOG_FORMAT", "json"}, {"TAVRIN_COLOR", "always"}}, true, Format::Json,
                                   false, "json"},
                      SettingsCase{{{"TAVRIN_LOG_FORMAT", "logfmt"}, {"TAVRIN_COLOR", "always"}}, true,
                                   Format::Logfmt, false, "logfmt"},
                      SettingsCase{{{"TAVRIN_LOG_FORMAT", "JSON"}}, false, Format::Console, false, "JSON"},
                      SettingsCase{{{"TAVRIN_LOG_FORMAT", "Logfmt"}}, false, Format::Console, false, "Logfmt"},
                      SettingsCase{{{"TAVRIN_LOG_FORMAT", "xml"}}, false, Format::Console, false, "xml"}));

struct FilterEnvCase {
  const char* value;  // nullptr: unset
  const char* target;
  Level expected;
};

class FilterFromEnvTest : public ::testing::TestWithParam<FilterEnvCase> {};

// An unset, empty or blank TAVRIN_LOG gives info for every target, and so does a value containing
// any invalid directive.
TEST_P(FilterFromEnvTest, FallsBackToInfo) {
  const auto& c = GetParam();
  const Env env = c.value ? Env{{"TAVRIN_LOG", c.value}} : Env{};
  EXPECT_EQ(filter_from_env(lookup(env)).level_for(c.target), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Env, FilterFromEnvTest,
                         ::testing::Values(FilterEnvCase{nullptr, "tavrin::worker", Level::Info},
                                           FilterEnvCase{"", "tavrin::worker", Level::Info},
                                           FilterEnvCase{"  ", "tavrin::worker", Level::Info},
                                           FilterEnvCase{"debug", "tavrin::worker", Level::Debug},
                                           FilterEnvCase{"warn,tavrin::worker=debug", "tavrin::worker", Level::Debug},
                                           FilterEnvCase{"warn,tavrin::worker=debug", "tavrin::db", Level::Warn},
                                           // One bad directive discards the whole value.
                                           FilterEnvCase{"warn,tavrin::worker=loud", "tavrin::worker", Level::Info},
                                           FilterEnvCase{"warn,tavrin::worker=loud", "tavrin::db", Level::Info}));

struct ColouringCase {
  Env env;
  bool terminal;
  bool expected;
};

void PrintTo(const ColouringCase& c, std::ostream* os) {
  for (const auto& [name, value] : c.env) *os << name << '=' << value << ' ';
  *os << (c.terminal ? "on a terminal" : "redirected");
}

class TextColouringFromEnvTest : public ::testing::TestWithParam<ColouringCase> {};

TEST_P(TextColouringFromEnvTest, FollowsTheColourVariables) {
  const auto& c = GetParam();
  EXPECT_EQ(text_colouring_from_env(lookup(c.env), c.terminal), c.expected);
}

// With no variables, colour follows the terminal. NO_COLOR set to anything, even empty, turns it
// off, as does CLICOLOR=0. CLICOLOR=1 does not force it on a redirected stream. A non-zero
// CLICOLOR_FORCE forces it on and overrides NO_COLOR. CLICOLOR_FORCE=0 acts as if it were unset.
INSTANTIATE_TEST_SUITE_P(Env, TextColouringFromEnvTest,
                         ::testing::Values(ColouringCase{{}, true, true}, ColouringCase{{}, false, false},
                                           ColouringCase{{{"NO_COLOR", "1"}}, true, false},
                                           ColouringCase{{{"NO_COLOR", ""}}, true, false},
                                           ColouringCase{{{"CLICOLOR", "0"}}, true, false},
                                           ColouringCase{{{"CLICOLOR", "1"}}, false, false},
                                           ColouringCase{{{"CLICOLOR_FORCE", "1"}}, false, true},
                                           ColouringCase{{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, true},
                                           ColouringCase{{{"CLICOLOR_FORCE", "0"}}, true, true},
                                           ColouringCase{{{"CLICOLOR_FORCE", "0"}, {"NO_COLOR", "1"}}, true, false}));

// The switch is process-wide, so its prior value is saved and restored to leave later tests
// unaffected. When on, paint wraps the text in the colour code and a reset; when off, it returns
// the text unchanged.
TEST(TextColourTest, PaintFollowsTheSwitch) {
  const bool before = text_colouring();
  set_text_colouring(true);
  EXPECT_EQ(paint("1.5s", AnsiColour::BrightMagenta), "\x1b[95m1.5s\x1b[0m");
  set_text_colouring(false);
  EXPECT_EQ(paint("1.5s", AnsiColour::BrightMagenta), "1.5s");
  set_text_colouring(before);
}

}  // namespace
}  // namespace tavrin::logging
