/*
 * Checks `kwargs_from_python`, which turns a Python keyword-argument dict into `context::Kwargs`.
 * Each value becomes a `KwargValue` record that holds every reading of the value later rules may
 * use: bool, int ranges, float, timedelta, text, and dict or sequence contents. `describe`
 * flattens a record into text that lists only the fields that are set, so each case is a single
 * string comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "utils/float_text.hpp"
#include "support/python_interpreter.hpp"
#include "types/support/kwargs.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using context::KwargValue;

// The fields that are set, in declaration order.
std::string describe(const KwargValue& v) {
  // The Python type's repr always comes first, even when no other field is set.
  std::string out = v.type_repr;
  if (v.is_bool) out += fmt::format(" bool={}", v.bool_value);
  if (v.is_int) out += v.int_negative ? " int<0" : " int";
  if (v.int_as_u64) out += fmt::format(" u64={}", *v.int_as_u64);
  if (v.int_as_i64) out += fmt::format(" i64={}", *v.int_as_i64);
  if (v.is_timedelta) out += fmt::format(" td={}/{}/{}", v.td_days, v.td_seconds, v.td_microseconds);
  if (v.as_float) out += " float=" + utils::float_debug_text(*v.as_float);
  if (v.str_value) out += " str='" + *v.str_value + "'";
  if (v.is_dict) {
    out += v.dict_keys_all_str ? " dict{" : " dict(not all str){";
    // Nested values are described recursively, in the order the record stores them.
    for (const auto& [key, item] : v.dict_items) out += key + ": " + describe(item) + "; ";
    out += "}";
  }
  if (v.sequence_items) {
    out += " items[";
    for (const auto& item : *v.sequence_items) out += describe(item) + "; ";
    out += "]";
  }
  return out;
}

TEST(KwargsFromPythonTest, ValuesAreReadAsTheSettingsRulesSeeThem) {
  const struct {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"True", "<class 'bool'> bool=true float=1.0"},
      {"False", "<class 'bool'> bool=false float=0.0"},
      {"7", "<class 'int'> int u64=7 i64=7 float=7.0"},
      {"-3", "<class 'int'> int<0 i64=-3 float=-3.0"},
      {"2**63", "<class 'int'> int u64=9223372036854775808 float=9.223372036854776e18"},
      {"2**64 - 1", "<class 'int'> int u64=18446744073709551615 float=1.8446744073709552e19"},
      {"2**64", "<class 'int'> int float=1.8446744073709552e19"},
      {"-2**63", "<class 'int'> int<0 i64=-9223372036854775808 float=-9.223372036854776e18"},
      {"-2**63 - 1", "<class 'int'> int<0 float=-9.223372036854776e18"},
      {"10**400", "<class 'int'> int"},
      {"2.5", "<class 'float'> float=2.5"},
      {"float('-inf')", "<class 'float'> float=-inf"},
      {"datetime.timedelta(days=1, seconds=2, microseconds=3)", "<class 'datetime.timedelta'> td=1/2/3"},
      {"-datetime.timedelta(microseconds=1)", "<class 'datetime.timedelta'> td=-1/86399/999999"},
      {"decimal.Decimal('1.5')", "<class 'decimal.Decimal'> float=1.5"},
      {"type('Idx', (), {'__index__': lambda self: 5})()", "<class '__main__.Idx'> float=5.0"},
      {"'abc'", "<class 'str'> str='abc'"},
      {"'2.5'", "<class 'str'> str='2.5'"},
      {"'\\ud800'", "<class 'str'>"},
      {"None", "<class 'NoneType'>"},
      {"['a', 1]", "<class 'list'> items[<class 'str'> str='a'; <class 'int'> int u64=1 i64=1 float=1.0; ]"},
      {"('a',)", "<class 'tuple'> items[<class 'str'> str='a'; ]"},
      {"{'n': ['x']}", "<class 'dict'> dict{n: <class 'list'>; }"},
      {"{'a': 1, ' b ': -2}", "<class 'dict'> dict{a: <class 'int'> int u64=1 i64=1 float=1.0; "
                              " b : <class 'int'> int<0 i64=-2 float=-2.0; }"},
      {"{1: 2, 'a': True}", "<class 'dict'> dict(not all str){a: <class 'bool'> bool=true float=1.0; }"},
      {"{'n': {'x': 1}}", "<class 'dict'> dict{n: <class 'dict'> dict{}; }"},
  };
  const auto gil = test_support::python();
  // Evaluating in `__main__`'s namespace is why the class made by `type()` reports itself as
  // `__main__.Idx`.
  py::object scope = py::module_::import("__main__").attr("__dict__");
  py::exec("import datetime, decimal", scope);
  for (const auto& c : cases) {
    py::dict kwargs;
    kwargs["value"] = py::eval(c.expression, scope);
    const context::Kwargs read = kwargs_from_python(kwargs);
    ASSERT_EQ(read.size(), 1u) << c.expression;
    EXPECT_EQ(describe(read.at("value")), c.expected) << c.expression;
  }
}

TEST(KwargsFromPythonTest, NoneIsNoArguments) {
  const auto gil = test_support::python();
  // Both None and an empty dict mean "no arguments" and give an empty result.
  EXPECT_TRUE(kwargs_from_python(py::none()).empty());
  EXPECT_TRUE(kwargs_from_python(py::dict()).empty());
}

TEST(KwargsFromPythonTest, ValueCodeMayChangeTheDictWhileItIsRead) {
  const auto gil = test_support::python();
  py::dict scope;
  // `Clears.__float__` empties the dict while its value is being read. Both entries still come
  // back, so the reader takes the entries before running any value's conversion code.
  py::exec(R"(
class Clears:
    def __float__(self):
        kwargs.clear()
        return 1.0
kwargs = {'a': Clears(), 'b': 2}
)",
           scope);
  const context::Kwargs read = kwargs_from_python(scope["kwargs"]);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at("a").as_float, 1.0);
  EXPECT_EQ(read.at("b").int_as_u64, 2u);
}

}  // namespace
}  // namespace tavrin::types
