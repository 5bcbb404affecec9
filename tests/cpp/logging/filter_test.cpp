/*
 * Tests Filter::parse and the lookups on the filter it returns. A table of directive strings is
 * paired with a target and the level that level_for must give for it. A second table holds
 * malformed strings that parse must reject outright. A last test checks that enabled() admits
 * levels up to the limit.
 */
#include <gtest/gtest.h>

#include "logging/filter.hpp"

namespace tavrin::logging {
namespace {

// One row: the directive string to parse, the target looked up, and the level level_for must
// return for it.
struct LevelCase {
  const char* directives;
  const char* target;
  Level expected;
};

// GoogleTest prints parameters with this when naming or reporting a case, so a failure shows the
// directives and target instead of raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << '"' << c.directives << "\" for " << c.target; }

class FilterLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(FilterLevelTest, MostSpecificPrefixDecides) {
  const auto& c = GetParam();
  const auto filter = Filter::parse(c.directives);
  // Stops the case before the empty result is dereferenced on the next line.
  ASSERT_TRUE(filter) << c.directives;
  EXPECT_EQ(filter->level_for(c.target), c.expected) << c.directives << " for " << c.target;
}

// A longer matching prefix beats a shorter one in either order. For example, "tavrin::db=error"
// wins over "tavrin=debug" both ways, while tavrin::dispatcher still gets Debug. A repeated prefix
// or bare level takes its later value. A name without "=level" admits down to Trace. A target
// nothing covers is Off. Level names ignore case, and blanks and empty directives are skipped.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterLevelTest,
    ::testing::Values(LevelCase{"info", "tavrin::worker", Level::Info},
                      LevelCase{"warn,tavrin::worker=debug", "tavrin::worker", Level::Debug},
                      LevelCase{"warn,tavrin::worker=debug", "tavrin::worker::claim", Level::Debug},
                      LevelCase{"warn,tavrin::worker=debug", "tavrin::db", Level::Warn},
                      LevelCase{"tavrin::db=trace", "tavrin::db", Level::Trace},
                      LevelCase{"tavrin::db=trace", "tavrin::worker", Level::Off},
                      LevelCase{"tavrin=debug,tavrin::db=error", "tavrin::db", Level::Error},
                      LevelCase{"tavrin::db=error,tavrin=debug", "tavrin::db", Level::Error},
                      LevelCase{"tavrin::db=error,tavrin=debug", "tavrin::dispatcher", Level::Debug},
                      LevelCase{"info,warn", "tavrin::worker", Level::Warn},
                      LevelCase{"tavrin::db=trace,tavrin::db=warn", "tavrin::db", Level::Warn},
                      LevelCase{"tavrin::worker", "tavrin::worker", Level::Trace},
                      LevelCase{"tavrin::worker", "tavrin::db", Level::Off},
                      LevelCase{"INFO,tavrin::db=Trace", "tavrin::db", Level::Trace},
                      LevelCase{" info , tavrin::db = debug ", "tavrin::db", Level::Debug},
                      LevelCase{"info,,", "tavrin::db", Level::Info},
                      LevelCase{"off", "tavrin::worker", Level::Off},
                      LevelCase{"info,tavrin::db=off", "tavrin::db", Level::Off},
                      LevelCase{"", "tavrin::worker", Level::Off},
                      // Plain text prefixes, not whole path segments.
                      LevelCase{"tavrin::d=trace", "tavrin::db", Level::Trace}));

// Each parameter is a whole directive string whose parse must come back empty.
class MalformedFilterTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedFilterTest, WholeValueIsRejected) { EXPECT_FALSE(Filter::parse(GetParam())); }

// Rejected forms: an empty target, an unknown level name, two '=' signs, brackets, a space inside
// a target, and an empty level after '='.
INSTANTIATE_TEST_SUITE_P(Directives, MalformedFilterTest,
                         ::testing::Values("=debug", "info,tavrin::worker=loud", "tavrin::db=trace=info",
                                           "tavrin::worker[claim]=debug", "tavrin worker=info", "info,tavrin::db="));

// Under "info", Error and Info pass and Debug is cut. A default-constructed Filter admits nothing,
// not even Error.
TEST(FilterTest, AdmitsLevelsUpToTheLimit) {
  const auto filter = Filter::parse("info");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->enabled(Level::Error, "tavrin::worker"));
  EXPECT_TRUE(filter->enabled(Level::Info, "tavrin::worker"));
  EXPECT_FALSE(filter->enabled(Level::Debug, "tavrin::worker"));
  EXPECT_FALSE(Filter().enabled(Level::Error, "tavrin::worker"));
}

}  // namespace
}  // namespace tavrin::logging
