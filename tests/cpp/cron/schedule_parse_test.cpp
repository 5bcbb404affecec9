#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cron/schedule.hpp"

namespace tavrin::cron {
namespace {

using Values = std::vector<unsigned>;

Values values_of(ValueSet set) {
  Values values;
  for (unsigned v = 0; v < 64; ++v)
    if ((set >> v) & 1) values.push_back(v);
  return values;
}

Values span(unsigned first, unsigned last) {
  Values values;
  for (unsigned v = first; v <= last; ++v) values.push_back(v);
  return values;
}

struct ParseCase {
  std::string expression;
  Values second, minute, hour, day_of_month, month, day_of_week;
};

const ParseCase kParseCases[] = {
    {"*/15 0 1,15 * 1-5", {0}, {0, 15, 30, 45}, {0}, {1, 15}, span(1, 12), span(1, 5)},
    {"30 */20 * * * *", {30}, {0, 20, 40}, span(0, 23), span(1, 31), span(1, 12), span(0, 6)},
    {"10-40/10 * * * *", {0}, {10, 20, 30, 40}, span(0, 23), span(1, 31), span(1, 12), span(0, 6)},
    {"50/5 22/1 * * *", {0}, {50, 55}, {22, 23}, span(1, 31), span(1, 12), span(0, 6)},
    {"0 0 ? JAN,mar-May sun", {0}, {0}, {0}, span(1, 31), {1, 3, 4, 5}, {0}},
    {"0 0 1 * ?", {0}, {0}, {0}, {1}, span(1, 12), span(0, 6)},
    {"0 0 * * 7", {0}, {0}, {0}, span(1, 31), span(1, 12), {0}},
    {"0 0 * * 5-7", {0}, {0}, {0}, span(1, 31), span(1, 12), {0, 5, 6}},
    {"0 0 * * 0-7", {0}, {0}, {0}, span(1, 31), span(1, 12), span(0, 6)},
    {"0 0 * * 1/2", {0}, {0}, {0}, span(1, 31), span(1, 12), {0, 1, 3, 5}},
    {"0 0 * * Mon-FRI", {0}, {0}, {0}, span(1, 31), span(1, 12), span(1, 5)},
    {"0 0 * * sat,SUN", {0}, {0}, {0}, span(1, 31), span(1, 12), {0, 6}},
    {"  0\t12   * *  *  ", {0}, {0}, {12}, span(1, 31), span(1, 12), span(0, 6)},
    {"5 4 3 2 1 0", {5}, {4}, {3}, {2}, {1}, {0}},
    {"@yearly", {0}, {0}, {0}, {1}, {1}, span(0, 6)},
    {"@annually", {0}, {0}, {0}, {1}, {1}, span(0, 6)},
    {"@monthly", {0}, {0}, {0}, {1}, span(1, 12), span(0, 6)},
    {"@weekly", {0}, {0}, {0}, span(1, 31), span(1, 12), {0}},
    {"@daily", {0}, {0}, {0}, span(1, 31), span(1, 12), span(0, 6)},
    {" @Midnight ", {0}, {0}, {0}, span(1, 31), span(1, 12), span(0, 6)},
    {"@HOURLY", {0}, {0}, span(0, 23), span(1, 31), span(1, 12), span(0, 6)},
};

TEST(CronParse, FieldsOfValidExpressions) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.expression);
    auto fields = Schedule::parse(c.expression).fields();
    EXPECT_EQ(values_of(fields.second), c.second);
    EXPECT_EQ(values_of(fields.minute), c.minute);
    EXPECT_EQ(values_of(fields.hour), c.hour);
    EXPECT_EQ(values_of(fields.day_of_month), c.day_of_month);
    EXPECT_EQ(values_of(fields.month), c.month);
    EXPECT_EQ(values_of(fields.day_of_week), c.day_of_week);
  }
}

struct ErrorCase {
  std::string expression;
  std::string message;
};

const ErrorCase kErrorCases[] = {
    {"", "expected 5 or 6 fields, found 0"},
    {"* * * *", "expected 5 or 6 fields, found 4"},
    {"0 0 0 * * * *", "expected 5 or 6 fields, found 7"},
    {"@fortnightly", "unknown macro \"@fortnightly\""},
    {"@daily 5", "expected 5 or 6 fields, found 2"},
    {"60 * * * *", "minute field \"60\": 60 is out of range 0-59"},
    {"60 * * * * *", "second field \"60\": 60 is out of range 0-59"},
    {"* 24 * * *", "hour field \"24\": 24 is out of range 0-23"},
    {"* * 0 * *", "day-of-month field \"0\": 0 is out of range 1-31"},
    {"* * 32 * *", "day-of-month field \"32\": 32 is out of range 1-31"},
    {"* * * 13 *", "month field \"13\": 13 is out of range 1-12"},
    {"* * * * 8", "day-of-week field \"8\": 8 is out of range 0-7"},
    {"* * * * 99999999999", "day-of-week field \"99999999999\": 99999 is out of range 0-7"},
    {"* * * FOO *", "month field \"FOO\": unknown name \"FOO\""},
    {"* * * * MON-JAN", "day-of-week field \"MON-JAN\": unknown name \"JAN\""},
    {"* * * SUN *", "month field \"SUN\": unknown name \"SUN\""},
    {"MON * * * *", "minute field \"MON\": unknown name \"MON\""},
    {"*/0 * * * *", "minute field \"*/0\": step must be at least 1"},
    {"*/x * * * *", "minute field \"*/x\": step \"x\" is not a number"},
    {"*/ * * * *", "minute field \"*/\": step \"\" is not a number"},
    {"30-10 * * * *", "minute field \"30-10\": range 30-10 runs backwards"},
    {"* * * * FRI-MON", "day-of-week field \"FRI-MON\": range 5-1 runs backwards"},
    {"5- * * * *", "minute field \"5-\": missing value"},
    {"1-2-3 * * * *", "minute field \"1-2-3\": value \"2-3\" is not a number"},
    {"1,,2 * * * *", "minute field \"1,,2\": empty list element"},
    {"1, * * * *", "minute field \"1,\": empty list element"},
    {"? * * * *", "minute field \"?\": \"?\" is only allowed in the day fields"},
    {"* * * ? *", "month field \"?\": \"?\" is only allowed in the day fields"},
    {"-1 * * * *", "minute field \"-1\": missing value"},
};

TEST(CronParse, ErrorsNameTheFieldAndTheReason) {
  for (const auto& c : kErrorCases) {
    SCOPED_TRACE(c.expression);
    try {
      Schedule::parse(c.expression);
      ADD_FAILURE() << "parsed without error";
    } catch (const ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace tavrin::cron
