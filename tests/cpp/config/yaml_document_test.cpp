/*
 * Checks the YAML layer: how `parse_yaml_document` types a scalar from its text, quoting and tag;
 * the errors it raises, each with a one-based line and column; a cap on values that aliases may
 * add; and how `apply_merge_keys` resolves "<<" entries. Error cases go through `error_of`, which
 * runs parse and merge in turn so that failures from either stage are caught. Merge cases compare
 * the merged tree with the same document written without merge keys.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "config/yaml_document.hpp"
#include "config/yaml_error.hpp"
#include "config/yaml_merge.hpp"

namespace tavrin::config {
namespace {

using Data = decltype(YamlValue::data);

// An empty `tag` means the node keeps no tag. A non-standard tag is kept verbatim next to the
// typed value.
struct ScalarCase {
  const char* yaml;
  Data expected;
  const char* tag = "";
};

class YamlScalarTyping : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(YamlScalarTyping, QuotingAndTagsDecideTheType) {
  const auto value = parse_yaml_document(GetParam().yaml);
  EXPECT_EQ(value.data, GetParam().expected) << GetParam().yaml;
  EXPECT_EQ(value.tag, GetParam().tag);
}

// A plain non-negative integer is uint64 and a negative one is int64, so "-0" and "+7" stay
// unsigned. 0x and 0o prefixes are read, and integers past uint64's max fall back to double. Only
// true/false in any case become booleans ("yes" stays a string). "~" and "Null" are null. Quoting,
// "!!str" or the lone "!" tag force a string, and malformed numbers ("1_000", "0x", "1.2.3") stay
// strings.
INSTANTIATE_TEST_SUITE_P(
    Table, YamlScalarTyping,
    ::testing::Values(
        ScalarCase{"1", std::uint64_t{1}}, ScalarCase{"\"1\"", std::string("1")}, ScalarCase{"'1'", std::string("1")},
        ScalarCase{"!!str 1", std::string("1")}, ScalarCase{"! 1", std::string("1")},
        ScalarCase{"-1", std::int64_t{-1}}, ScalarCase{"+7", std::uint64_t{7}}, ScalarCase{"-0", std::uint64_t{0}},
        ScalarCase{"0x1F", std::uint64_t{31}}, ScalarCase{"0o17", std::uint64_t{15}},
        ScalarCase{"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        ScalarCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        ScalarCase{"18446744073709551616", 18446744073709551616.0}, ScalarCase{"2.5", 2.5},
        ScalarCase{"1e3", 1000.0}, ScalarCase{".5", 0.5}, ScalarCase{"-.inf", -std::numeric_limits<double>::infinity()},
        ScalarCase{"true", true}, ScalarCase{"FALSE", false}, ScalarCase{"yes", std::string("yes")},
        ScalarCase{"'true'", std::string("true")}, ScalarCase{"~", YamlValue::Null{}},
        ScalarCase{"Null", YamlValue::Null{}}, ScalarCase{"'null'", std::string("null")},
        ScalarCase{"!!str ~", std::string("~")}, ScalarCase{"\"\"", std::string("")},
        ScalarCase{"1_000", std::string("1_000")}, ScalarCase{"0x", std::string("0x")},
        ScalarCase{"1.2.3", std::string("1.2.3")}, ScalarCase{"!secret 5", std::uint64_t{5}, "!secret"}));

// NaN is checked apart from the table because NaN never compares equal, so the variant equality
// there would fail.
TEST(YamlScalarTyping, NanIsAFloat) {
  const auto value = parse_yaml_document(".NaN");
  ASSERT_TRUE(std::holds_alternative<double>(value.data));
  EXPECT_TRUE(std::isnan(std::get<double>(value.data)));
}

// Returns "no error" on success. Exceptions other than `YamlError` propagate to the test.
std::string error_of(const char* yaml) {
  try {
    apply_merge_keys(parse_yaml_document(yaml));
  } catch (const YamlError& e) {
    return e.what();
  }
  return "no error";
}

struct YamlErrorCase {
  const char* yaml;
  const char* message;
};

class YamlDocumentError : public ::testing::TestWithParam<YamlErrorCase> {};

TEST_P(YamlDocumentError, NamesTheFault) { EXPECT_EQ(error_of(GetParam().yaml), GetParam().message); }

// Empty and comment-only input both count as EOF, and a second document is refused. For "<<", a
// scalar or a null value is rejected. So are a scalar item in a merge list and a nested list, each
// reported with the mark of the offending node.
INSTANTIATE_TEST_SUITE_P(
    Table, YamlDocumentError,
    ::testing::Values(
        YamlErrorCase{"", "EOF while parsing a value"}, YamlErrorCase{"  \n# only a comment\n", "EOF while parsing a value"},
        YamlErrorCase{"a: 1\n---\nb: 2\n",
                  "deserializing from YAML containing more than one document is not supported"},
        YamlErrorCase{"workers:\n  - threads: [1\n", "end of sequence flow not found at line 3 column 1"},
        YamlErrorCase{"a: 1\nb:\n  c: 2\n   d: 3\n", "illegal map value at line 4 column 5"},
        YamlErrorCase{"a: 1\nb: 2\n'a': 3\n", "duplicate entry with key \"a\" at line 3 column 1"},
        YamlErrorCase{"a: &x [1, *x]\n", "recursion limit exceeded at line 1 column 8"},
        YamlErrorCase{"m:\n  <<: 5\n", "expected a mapping or list of mappings for merging, but found scalar at line 2 column 7"},
        YamlErrorCase{"m:\n  <<: ~\n", "expected a mapping or list of mappings for merging, but found scalar at line 2 column 7"},
        YamlErrorCase{"m:\n  <<: [{a: 1}, x]\n", "expected a mapping for merging, but found scalar at line 2 column 16"},
        YamlErrorCase{"m:\n  <<: [[{a: 1}]]\n", "expected a mapping for merging, but found sequence at line 2 column 8"}));

// `levels` anchors, each a flow sequence of `width` aliases to the one before:
// width^levels values once every alias is copied out.
std::string nested_aliases(int levels, int width) {
  // The first anchor, a, holds `width` plain x values. Each later level names the next letter and
  // lists `width` aliases to the one before, so levels stay under 27 for the names to remain
  // single letters.
  std::string text = "a: &a [x";
  for (int i = 1; i < width; ++i) text += ",x";
  text += "]\n";
  for (int level = 1; level < levels; ++level) {
    const char name = static_cast<char>('a' + level);
    const char previous = static_cast<char>(name - 1);
    text += fmt::format("{0}: &{0} [*{1}", name, previous);
    for (int i = 1; i < width; ++i) text += fmt::format(",*{}", previous);
    text += "]\n";
  }
  return text;
}

TEST(YamlDocument, AliasesExpandingBeyondTheBoundAreRefusedAtOnce) {
  // With 9 levels of 10 the text stays under 400 bytes. The cap is 100000 plus the text's length,
  // so the message must quote that sum. The 500 ms limit shows that the refusal comes without
  // expanding the aliases.
  const std::string bomb = nested_aliases(9, 10);  // a billion values
  ASSERT_LT(bomb.size(), 400u);
  const auto started = std::chrono::steady_clock::now();
  const std::string message = error_of(bomb.c_str());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const std::string expected = fmt::format("aliases expand the document beyond {} values at line ", 100'000 + bomb.size());
  EXPECT_TRUE(message.starts_with(expected)) << message;
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

// 4 levels of 10 give 10^4 values, well under the cap.
TEST(YamlDocument, ModestAliasesAndLargeTextsAreRead) {
  // 10^4 values through aliases.
  EXPECT_EQ(error_of(nested_aliases(4, 10).c_str()), "no error");
  // More values than the aliases may add, written out: the bound grows with the text.
  std::string flat = "[0";
  // 120001 written-out values exceed 100000 but use no alias, so the document is still read.
  for (int i = 0; i < 120'000; ++i) flat += ",0";
  flat += "]";
  EXPECT_EQ(parse_yaml_document(flat).sequence()->size(), 120'001u);
}

TEST(YamlDocument, MarksAreOneBased) {
  const auto doc = parse_yaml_document("a:\n  b: 7\n");
  const auto& inner = doc.mapping()->front().value.mapping()->front();
  EXPECT_EQ(inner.value.mark.line, 2);
  EXPECT_EQ(inner.value.mark.column, 6);
}

struct MergeCase {
  const char* description;
  const char* yaml;
  const char* expected;  // the same document written without merge keys
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.description; }

class YamlMerge : public ::testing::TestWithParam<MergeCase> {};

// The expected text holds no "<<", so it parses straight to the tree the merge must produce.
TEST_P(YamlMerge, EqualsTheDocumentWrittenOut) {
  const auto merged = apply_merge_keys(parse_yaml_document(GetParam().yaml));
  const auto expected = parse_yaml_document(GetParam().expected);
  EXPECT_EQ(merged, expected);
}

// A mapping's own keys keep their places and merged keys are appended after them. In a merge list,
// an earlier mapping wins for a shared key. Merges nested inside merged mappings resolve, mappings
// inside sequences are merged too, and a quoted '<<' key merges like a plain one.
INSTANTIATE_TEST_SUITE_P(
    Table, YamlMerge,
    ::testing::Values(
        MergeCase{"own keys win, merged keys follow", "b: &b {x: 1, y: 2}\nm: {<<: *b, y: 3, z: 4}\n",
                  "b: {x: 1, y: 2}\nm: {y: 3, z: 4, x: 1}\n"},
        MergeCase{"earlier mapping of a list wins", "a: &a {x: 1}\nb: &b {x: 2, y: 2}\nm: {<<: [*a, *b]}\n",
                  "a: {x: 1}\nb: {x: 2, y: 2}\nm: {x: 1, y: 2}\n"},
        MergeCase{"chained merges resolve", "a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nm: {<<: *b}\n",
                  "a: {x: 1}\nb: {y: 2, x: 1}\nm: {y: 2, x: 1}\n"},
        MergeCase{"inside sequences", "d: &d {threads: 2}\nworkers:\n  - <<: *d\n    queues: a\n  - <<: *d\n",
                  "d: {threads: 2}\nworkers:\n  - {queues: a, threads: 2}\n  - {threads: 2}\n"},
        MergeCase{"quoted key merges too", "a: &a {x: 1}\nm: {'<<': *a}\n", "a: {x: 1}\nm: {x: 1}\n"},
        MergeCase{"nothing to merge", "a: [1, {b: 2}]\n", "a: [1, {b: 2}]\n"}));

TEST(YamlMerge, KeepsEntryOrderOfTheMapping) {
  // The "<<" entry sits between z and y, yet x lands last: the merge key's position does not place
  // the merged keys.
  const auto merged = apply_merge_keys(parse_yaml_document("a: &a {x: 1}\nm: {z: 0, <<: *a, y: 2}\n"));
  const auto& m = *merged.mapping()->at(1).value.mapping();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(*m[0].key.string(), "z");
  EXPECT_EQ(*m[1].key.string(), "y");
  EXPECT_EQ(*m[2].key.string(), "x");
}

}  // namespace
}  // namespace tavrin::config
