/*
 * Tests QueueConfig::expand_env_vars, which replaces $NAME and ${NAME} references with the values
 * of set environment variables. Also tests expand_env_vars_twice, which the table pins to giving
 * the same result as running the single pass over its own output. Each row sets or unsets its
 * variables through ScopedEnv, then compares one pass, a second pass and the twice function. Two
 * log tests capture the output and check that references are named while the text of values never
 * appears.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/queue_config.hpp"
#include "config/scoped_env.hpp"
#include "logging/capture.hpp"

namespace tavrin::config {
namespace {

using testing::ScopedEnv;

// A variable to arrange for one case. An empty optional makes ScopedEnv unset it rather than set
// it to an empty string.
struct Var {
  const char* name;
  std::optional<std::string> value;
};

struct ExpandCase {
  const char* description;
  std::vector<Var> vars;
  const char* input;
  const char* once;   // one pass
  const char* twice;  // expand_env_vars_twice, as the file is read
};

// Makes gtest print a failing case by its description instead of dumping the struct's bytes.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.description; }

class ExpandEnvVars : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandEnvVars, ReplacesReferencesToSetVariables) {
  const auto& c = GetParam();
  // The guards live until the vector is destroyed at the end of the test, so the variables stay
  // arranged for all three calls below.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& var : c.vars) env.push_back(std::make_unique<ScopedEnv>(var.name, var.value));
  const std::string once = QueueConfig::expand_env_vars(c.input);
  EXPECT_EQ(once, c.once);
  // Running the single pass over its own output must equal the twice function. This ties
  // expand_env_vars_twice to exactly two single passes.
  EXPECT_EQ(QueueConfig::expand_env_vars(once), c.twice);
  EXPECT_EQ(QueueConfig::expand_env_vars_twice(c.input), c.twice);
}

// Named so rows read as unset, which differs from the empty string: an unset reference stays as
// written, while an empty value removes it.
const std::optional<std::string> kUnset;

// Traces from the rows: "x: $TV_A" with TV_A holding ${TV_B} gives "x: ${TV_B}" after one pass,
// because an inserted value is not rescanned, and "x: deep" after two. In "$TV_D_URL $TV_D
// ${TV_D}_URL" the bare name runs as far as it can, so it is TV_D_URL, which is unset and stays;
// only the second and braced forms become v. In "$$TV_X" the first dollar stays, and "$5" and
// "${TV_X:-d}" are left alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpandEnvVars,
    ::testing::Values(
        ExpandCase{"braced and bare", {{"TV_DB", "pg://x"}}, "a: ${TV_DB}\nb: $TV_DB\n", "a: pg://x\nb: pg://x\n",
                   "a: pg://x\nb: pg://x\n"},
        ExpandCase{"unset stays as written", {{"TV_DB", kUnset}}, "url: ${TV_DB} $TV_DB", "url: ${TV_DB} $TV_DB",
                   "url: ${TV_DB} $TV_DB"},
        ExpandCase{"empty value removes the reference", {{"TV_E", ""}}, "[${TV_E}|$TV_E]", "[|]", "[|]"},
        ExpandCase{"a value naming a set variable expands on the second pass",
                   {{"TV_A", "${TV_B}"}, {"TV_B", "deep"}},
                   "x: $TV_A",
                   "x: ${TV_B}",
                   "x: deep"},
        ExpandCase{"the earlier value's reference is replaced when met later in the input",
                   {{"TV_A", "${TV_B}"}, {"TV_B", "deep"}},
                   "$TV_A ${TV_B}",
                   "deep deep",
                   "deep deep"},
        ExpandCase{"a value naming an unset variable leaves that reference",
                   {{"TV_A", "${TV_B}"}, {"TV_B", kUnset}},
                   "x: $TV_A",
                   "x: ${TV_B}",
                   "x: ${TV_B}"},
        ExpandCase{"a longer unset name is not touched by a shorter one",
                   {{"TV_D", "v"}, {"TV_D_URL", kUnset}},
                   "$TV_D_URL $TV_D ${TV_D}_URL",
                   "$TV_D_URL v v_URL",
                   "$TV_D_URL v v_URL"},
        ExpandCase{"dollar before a digit, a space or a dollar", {{"TV_X", "1"}}, "$5 $ x $$TV_X", "$5 $ x $1",
                   "$5 $ x $1"},
        ExpandCase{"no default-value form", {{"TV_X", "1"}}, "${TV_X:-d} ${TV_X", "${TV_X:-d} ${TV_X",
                   "${TV_X:-d} ${TV_X"},
        ExpandCase{"comments and keys expand too", {{"TV_K", "threads"}}, "# $TV_K\n$TV_K: 2",
                   "# threads\nthreads: 2", "# threads\nthreads: 2"},
        ExpandCase{"the name runs as long as it can", {{"TV_N", "n"}, {"TV_NAME", kUnset}}, "$TV_NAME-$TV_N.x",
                   "$TV_NAME-n.x", "$TV_NAME-n.x"}));

// Captures tavrin::config at debug level. The expected lines name each reference and whether it
// was replaced or kept.
TEST(ExpandEnvVarsLog, NamesTheReferenceButNeverTheValue) {
  ScopedEnv secret("TV_SECRET", "hunter2-password");
  ScopedEnv missing("TV_MISSING", std::nullopt);
  // The filter text must parse, since the optional it returns is dereferenced directly.
  logging::LogCapture log(*logging::Filter::parse("tavrin::config=debug"));

  QueueConfig::expand_env_vars("url: ${TV_SECRET} $TV_MISSING");

  const auto lines = log.lines();
  const std::vector<std::string> expected = {
      "expand_env_vars: checking content for env vars", "Found env var reference: TV_SECRET",
      "Replacing ${TV_SECRET}", "Found env var reference: TV_MISSING", "Env var TV_MISSING not found, keeping as-is"};
  // Checking the count first stops the loop from reading past either vector and rules out extra
  // lines.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // ends_with skips whatever prefix the logger writes before each message.
    EXPECT_TRUE(lines[i].ends_with(expected[i])) << lines[i];
    // The value of TV_SECRET must not reach any line, though its name does.
    EXPECT_EQ(lines[i].find("hunter2"), std::string::npos) << lines[i];
  }
}

// Values holding what looks like a reference: their text must not reach the
// log at any level, whether the second pass expands it or not.
TEST(ExpandEnvVarsLog, NothingFromAValueIsLoggedOnTheSecondPass) {
  // TV_PASSWORD's value contains a bare reference to Secret9word, which is set, so the second pass
  // expands it inside the value: "pa$Secret9word" becomes "paexpanded".
  ScopedEnv dollar_inside("TV_PASSWORD", "pa$Secret9word");
  // TV_TOKEN's value starts with a reference to ecretToken, which is unset, so that part survives
  // both passes unchanged.
  ScopedEnv dollar_first("TV_TOKEN", "$ecretToken${Hidden_Part}");
  ScopedEnv set_by_value("Secret9word", "expanded");
  ScopedEnv unset_by_value("ecretToken", std::nullopt);
  ScopedEnv missing("TV_MISSING", std::nullopt);
  // Trace level is the most verbose, so no log statement in either pass can escape the check
  // below.
  logging::LogCapture log(*logging::Filter::parse("trace"));

  const std::string expanded = QueueConfig::expand_env_vars_twice("a: $TV_PASSWORD\nb: ${TV_TOKEN}\nc: $TV_MISSING\n");

  EXPECT_EQ(expanded, "a: paexpanded\nb: $ecretToken${Hidden_Part}\nc: $TV_MISSING\n");
  const auto lines = log.lines();
  for (const auto& line : lines) {
    for (const char* part : {"Secret9word", "ecretToken", "Hidden_Part", "expanded"}) {
      EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
  }
  // Each pass names the references written in the file, as before.
  const std::vector<std::string> expected = {
      "expand_env_vars: checking content for env vars", "Found env var reference: TV_PASSWORD",
      "Replacing $TV_PASSWORD", "Found env var reference: TV_TOKEN", "Replacing ${TV_TOKEN}",
      "Found env var reference: TV_MISSING", "Env var TV_MISSING not found, keeping as-is",
      "expand_env_vars: checking content for env vars", "Found env var reference: TV_MISSING",
      "Env var TV_MISSING not found, keeping as-is"};
  // The second pass finds the references that came from values, yet the count shows it logs lines
  // only for TV_MISSING. So nothing about Secret9word or ecretToken is logged even at trace.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(expected[i])) << lines[i];
}

}  // namespace
}  // namespace tavrin::config
