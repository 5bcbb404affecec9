/*
 * Checks how `QueueSelector` splits its configured entries and how `read_queue_selector` builds
 * one from a parsed YAML node. Each row builds a selector through `all`, `single` or `list` and
 * compares four views: exact names, wildcard prefixes, the entries in configured order with a flag
 * marking wildcards, and the original texts. An entry is a wildcard only when it ends in stars,
 * and all trailing stars are stripped to form the prefix. The read tests map quoted `'*'` to
 * `all`, other strings to `single` and sequences to `list`. Wrong shapes fail with a `YamlError`
 * whose text is compared exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/queue_file_readers.hpp"
#include "config/queue_selector.hpp"
#include "config/yaml_document.hpp"
#include "config/yaml_error.hpp"

namespace tavrin::config {
namespace {

using Names = std::vector<std::string>;
using Patterns = std::vector<QueuePattern>;

struct SelectorCase {
  const char* description;
  QueueSelector selector;
  Names exact_names;
  Names wildcard_prefixes;
  Patterns ordered_patterns;
  Names to_list;
};

// Lets gtest name a failing row by its description instead of dumping the struct's bytes.
void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.description; }

class QueueSelectorOperations : public ::testing::TestWithParam<SelectorCase> {};

// Every row checks all four views, so a selector must keep duplicates and interleaving alike in
// each of them.
TEST_P(QueueSelectorOperations, GiveTheirKindInConfiguredOrder) {
  const auto& c = GetParam();
  EXPECT_EQ(c.selector.exact_names(), c.exact_names);
  EXPECT_EQ(c.selector.wildcard_prefixes(), c.wildcard_prefixes);
  EXPECT_EQ(c.selector.ordered_patterns(), c.ordered_patterns);
  EXPECT_EQ(c.selector.to_list(), c.to_list);
}

// "m**" gives prefix "m" and "**" gives the empty prefix, because every trailing star is dropped.
// A star inside the text ("a*b") leaves a plain name. `all()` reports no names or prefixes, only a
// single non-wildcard "*" entry.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueSelectorOperations,
    ::testing::Values(
        SelectorCase{"all", QueueSelector::all(), {}, {}, {{false, "*"}}, {"*"}},
        SelectorCase{"single name", QueueSelector::single("mail"), {"mail"}, {}, {{false, "mail"}}, {"mail"}},
        SelectorCase{"single pattern", QueueSelector::single("mail*"), {}, {"mail"}, {{true, "mail"}}, {"mail*"}},
        SelectorCase{"single empty text", QueueSelector::single(""), {""}, {}, {{false, ""}}, {""}},
        SelectorCase{"star in the middle is a name", QueueSelector::single("a*b"), {"a*b"}, {},
                     {{false, "a*b"}}, {"a*b"}},
        SelectorCase{"single of stars alone", QueueSelector::single("**"), {}, {""}, {{true, ""}}, {"**"}},
        SelectorCase{"list interleaves names and patterns",
                     QueueSelector::list({"a", "m**", "b"}),
                     {"a", "b"},
                     {"m"},
                     {{false, "a"}, {true, "m"}, {false, "b"}},
                     {"a", "m**", "b"}},
        SelectorCase{"list entry star is a pattern with empty prefix", QueueSelector::list({"x", "*"}), {"x"},
                     {""}, {{false, "x"}, {true, ""}}, {"x", "*"}},
        SelectorCase{"list keeps duplicates", QueueSelector::list({"a", "a", "p*", "p*"}), {"a", "a"},
                     {"p", "p"}, {{false, "a"}, {false, "a"}, {true, "p"}, {true, "p"}}, {"a", "a", "p*", "p*"}},
        SelectorCase{"empty list", QueueSelector::list({}), {}, {}, {}, {}}));

// `is_all` holds only for the `all()` variant: a list whose only entry is "*" still counts as a
// list.
TEST(QueueSelector, OnlyAllIsAll) {
  EXPECT_TRUE(QueueSelector::all().is_all());
  EXPECT_FALSE(QueueSelector::single("*x").is_all());
  EXPECT_FALSE(QueueSelector::list({"*"}).is_all());
}

struct ReadCase {
  const char* yaml;
  QueueSelector expected;
};

class QueueSelectorRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(QueueSelectorRead, ReadsTheVariant) {
  // Only a quoted "*" is read as `all`. A bare 5 fails, while '5' and !!str 5 become strings.
  // Inside a list, a custom tag on an item is accepted and the item is kept as its string.
  EXPECT_EQ(read_queue_selector(parse_yaml_document(GetParam().yaml)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueSelectorRead,
    ::testing::Values(ReadCase{"'*'", QueueSelector::all()}, ReadCase{"\"*\"", QueueSelector::all()},
                      ReadCase{"mail", QueueSelector::single("mail")},
                      ReadCase{"'mail*'", QueueSelector::single("mail*")},
                      ReadCase{"''", QueueSelector::single("")},
                      ReadCase{"'5'", QueueSelector::single("5")},
                      ReadCase{"!!str 5", QueueSelector::single("5")},
                      ReadCase{"['*']", QueueSelector::list({"*"})},
                      ReadCase{"[a, 'b*', a]", QueueSelector::list({"a", "b*", "a"})},
                      ReadCase{"[!custom a, '7']", QueueSelector::list({"a", "7"})},
                      ReadCase{"[]", QueueSelector::list({})}));

struct ReadErrorCase {
  const char* yaml;
  const char* message;
};

class QueueSelectorReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(QueueSelectorReadError, FailsWithItsOwnText) {
  // Success triggers FAIL. Only `YamlError` is caught, so any other exception type also fails the
  // test through gtest.
  try {
    read_queue_selector(parse_yaml_document(GetParam().yaml));
    FAIL() << "read succeeded";
  } catch (const YamlError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// Raised for a list item that is not a string: a number, a nested list or a null.
constexpr const char* kNotAString = "Queue name must be a string";
// Raised for a top-level node that is neither a string nor a list: numbers, booleans, mappings,
// and strings under a custom tag.
constexpr const char* kBadShape = "Queues must be '*', a string, or a list of strings";

INSTANTIATE_TEST_SUITE_P(Table, QueueSelectorReadError,
                         ::testing::Values(ReadErrorCase{"[a, 5, b]", kNotAString},
                                           ReadErrorCase{"[a, [b]]", kNotAString},
                                           ReadErrorCase{"[~]", kNotAString}, ReadErrorCase{"5", kBadShape},
                                           ReadErrorCase{"true", kBadShape}, ReadErrorCase{"{a: 1}", kBadShape},
                                           ReadErrorCase{"!custom mail", kBadShape},
                                           ReadErrorCase{"1.5", kBadShape}));

}  // namespace
}  // namespace tavrin::config
