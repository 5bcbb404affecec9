// The entry a manual run builds from a recurring task's row.
#include <gtest/gtest.h>

#include "admin/recurring_entry.hpp"

namespace tavrin::admin {
namespace {

using config::YamlValue;

TEST(RecurringEntry, TheRowsColumnsFillTheEntryAndMissingOnesStayAbsent) {
  // The row gives the class, queue, priority and argument text in that order; the key comes from
  // the first parameter.
  const auto full = recurring_entry("nightly", {"Report", "reports", 4, R"([1, "two", null])"});
  EXPECT_EQ(full.class_name, "Report");
  EXPECT_EQ(full.key, "nightly");
  EXPECT_EQ(full.queue, "reports");
  EXPECT_EQ(full.priority, 4);
  ASSERT_TRUE(full.args.has_value());
  // The JSON array becomes YAML values: 1 as an unsigned integer, the string, and null as an empty
  // YamlValue.
  EXPECT_EQ(*full.args, (std::vector<YamlValue>{YamlValue{std::uint64_t{1}}, YamlValue{std::string("two")}, YamlValue{}}));

  // An empty row leaves class_name empty and every optional field absent.
  const auto bare = recurring_entry("k", {});
  EXPECT_EQ(bare.class_name, "");
  EXPECT_EQ(bare.queue, std::nullopt);
  EXPECT_EQ(bare.priority, std::nullopt);
  EXPECT_EQ(bare.args, std::nullopt);
}

TEST(RecurringEntry, ArgumentsThatAreNoJsonArrayAreLeftOut) {
  // Empty text, text that is not JSON, an object, a scalar and a cut-off array all give no args,
  // not an error.
  for (const char* text : {"", "not json", R"({"a": 1})", "3", "[1,"})
    EXPECT_EQ(recurring_entry("k", {"Job", std::nullopt, std::nullopt, text}).args, std::nullopt) << text;
  // An empty array is kept as an empty list, not dropped.
  EXPECT_EQ(recurring_entry("k", {"Job", std::nullopt, std::nullopt, "[]"}).args, std::vector<YamlValue>{});
}

TEST(RecurringEntry, JsonValuesBecomeTheEqualYamlValues) {
  // A negative integer maps to int64 and a non-negative one to uint64, so the largest uint64
  // survives. Objects become mappings of key and value.
  const auto value = yaml_from_json(nlohmann::json::parse(R"([-3, 18446744073709551615, 2.5, true, "s", [null], {"k": {"n": 1}}])"));
  const auto* items = value.sequence();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 7u);
  EXPECT_EQ((*items)[0], YamlValue{std::int64_t{-3}});
  EXPECT_EQ((*items)[1], YamlValue{std::uint64_t{18446744073709551615u}});
  EXPECT_EQ((*items)[2], YamlValue{2.5});
  EXPECT_EQ((*items)[3], YamlValue{true});
  EXPECT_EQ((*items)[4], YamlValue{std::string("s")});
  EXPECT_EQ((*items)[5], YamlValue{YamlValue::Sequence{YamlValue{}}});
  const auto* mapping = (*items)[6].mapping();
  ASSERT_NE(mapping, nullptr);
  ASSERT_EQ(mapping->size(), 1u);
  // Object keys become string YamlValues.
  EXPECT_EQ(mapping->front().key, YamlValue{std::string("k")});
  EXPECT_EQ(*mapping->front().value.mapping(),
            (YamlValue::Mapping{{YamlValue{std::string("n")}, YamlValue{std::uint64_t{1}}}}));
}

}  // namespace
}  // namespace tavrin::admin
