/*
 * Tests the conversions between Python objects, JSON values and parsed YAML values, each run with
 * the interpreter held through test_support::python(). Python to JSON accepts the built-in scalar
 * and container types and their subclasses, and raises a Python exception for anything else. JSON
 * and YAML to Python follow fixed number rules, and python_call_arguments packs a call's
 * positional and keyword arguments into one JSON array.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>
#include <pybind11/eval.h>

#include "config/yaml_document.hpp"
#include "support/python_interpreter.hpp"
#include "types/support/python_values.hpp"

namespace tavrin::types {
namespace {

namespace py = pybind11;
using nlohmann::json;

py::object eval(const std::string& expression) { return py::eval(expression); }

std::string repr_of(const py::handle& object) { return py::repr(object).cast<std::string>(); }

// "TypeName: message" of the Python exception `convert` raises; empty when it raises none.
template <class F>
std::string raised(F&& convert) {
  // A raised Python exception becomes "TypeName: message"; any other C++ exception escapes and
  // fails the test.
  try {
    convert();
  } catch (py::error_already_set& e) {
    return py::str(e.type().attr("__name__")).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>();
  }
  return "";
}

struct ToJsonCase {
  const char* python;
  const char* json;
};

// Tuples become arrays and subclasses convert as their base type. -0.0 keeps its sign. Object keys
// come out sorted because the JSON object type orders them, so {'b': 1, 'a': 2} dumps as
// {"a":2,"b":1}.
TEST(PythonToJsonValue, ConvertsEachSupportedKind) {
  auto gil = test_support::python();
  const ToJsonCase cases[] = {
      {"(1, 'a', None)", R"([1,"a",null])"},
      {"True", "true"},
      {"[False, 0, 1]", "[false,0,1]"},
      {"{'b': 1, 'a': 2}", R"({"a":2,"b":1})"},
      {"{'x': [{'z': (1.5,), 'y': -3}]}", R"({"x":[{"y":-3,"z":[1.5]}]})"},
      {"2**63 - 1", "9223372036854775807"},
      {"-2**63", "-9223372036854775808"},
      {"'caf\\u00e9 \\u2603'", "\"caf\xc3\xa9 \xe2\x98\x83\""},
      {"-0.0", "-0.0"},
      {"type('S', (str,), {})('sub')", R"("sub")"},
      {"type('I', (int,), {})(7)", "7"},
      {"type('F', (float,), {})(0.5)", "0.5"},
      {"type('D', (dict,), {})(k=[])", R"({"k":[]})"},
      {"type('L', (list,), {})([1])", "[1]"},
      {"type('T', (tuple,), {})((1, 2))", "[1,2]"},
  };
  for (const auto& c : cases) {
    const json value = python_to_json_value(eval(c.python));
    EXPECT_EQ(value.dump(), c.json) << c.python;
  }
}

// Python's bool is a subclass of int; the check keeps True a JSON boolean and 1 an integer.
TEST(PythonToJsonValue, BooleansStayBooleans) {
  auto gil = test_support::python();
  EXPECT_TRUE(python_to_json_value(eval("True")).is_boolean());
  EXPECT_TRUE(python_to_json_value(eval("1")).is_number_integer());
}

struct RaiseCase {
  const char* python;
  const char* error;  // "TypeName: message"; message left out where the interpreter words it
};

// Integers are bounded by the int64 range, so 2**63 and -2**63 - 1 overflow. NaN, infinities,
// non-str keys, sets, other types and lone surrogates, which UTF-8 cannot encode, all raise. A
// list that contains itself raises RecursionError rather than recursing without end.
TEST(PythonToJsonValue, RaisesThePythonErrorOfTheFirstBadValue) {
  auto gil = test_support::python();
  const RaiseCase cases[] = {
      {"2**63", "OverflowError"},
      {"[-2**63 - 1]", "OverflowError"},
      {"float('nan')", "ValueError: Invalid float value"},
      {"[1, float('-inf')]", "ValueError: Invalid float value"},
      {"{1: 'x'}", "TypeError: dictionary keys must be str, not int"},
      {"{'a', 'b'}", "TypeError: Unsupported Python type"},
      {"__import__('datetime').datetime(2024, 1, 1)", "TypeError: Unsupported Python type"},
      {"{'ok': [1, b'bytes']}", "TypeError: Unsupported Python type"},
      {"'\\ud800'", "UnicodeEncodeError"},
      {"(lambda l: (l.append(l), l)[1])([])", "RecursionError"},
  };
  for (const auto& c : cases) {
    const py::object object = eval(c.python);
    const std::string error = raised([&] { python_to_json_value(object); });
    EXPECT_TRUE(error.starts_with(c.error)) << c.python << " raised " << error;
  }
}

struct ToPythonCase {
  const char* json;
  const char* repr;
};

// Integers above the int64 maximum become floats, so 9223372036854775808 reads back as
// 9.223372036854776e+18. 2.0 stays a float, and objects come back in the sorted key order of the
// JSON object.
TEST(JsonValueToPython, NumbersFollowTheIntegerRule) {
  auto gil = test_support::python();
  const ToPythonCase cases[] = {
      {"null", "None"},
      {"[true, false]", "[True, False]"},
      {"-1", "-1"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9.223372036854776e+18"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {"1.5", "1.5"},
      {"2.0", "2.0"},
      {R"("caf\u00e9")", "'caf\xc3\xa9'"},
      {R"({"b": [1, null], "a": {"d": 1, "c": 2}})", "{'a': {'c': 2, 'd': 1}, 'b': [1, None]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr_of(json_value_to_python(json::parse(c.json))), c.repr) << c.json;
}

// 100,000 nested arrays must end in a Python RecursionError, not a native stack overflow.
TEST(JsonValueToPython, RunawayNestingRaisesRecursionError) {
  auto gil = test_support::python();
  const json deep = json::parse(std::string(100'000, '[') + std::string(100'000, ']'));
  EXPECT_TRUE(raised([&] { json_value_to_python(deep); }).starts_with("RecursionError")) << "no stack overflow";
}

TEST(JsonValueToPython, RoundTripsWhatPythonToJsonProduced) {
  auto gil = test_support::python();
  const py::object original = eval("{'args': [1, -2, 'x', None, True, [1.25]], 'kw': {'a': {}}}");
  EXPECT_TRUE(json_value_to_python(python_to_json_value(original)).equal(original));
}

// Mappings keep document order, and keys become typed Python values, so true, ~ and 1.5 turn into
// True, None and 1.5. A quoted '1' stays a string, and a tagged node such as !custom or !secret
// becomes None.
TEST(YamlValueToPython, KeepsDocumentOrderAndConvertsKeys) {
  auto gil = test_support::python();
  const ToPythonCase cases[] = {
      {"{1: a, b: [x, y]}", "{1: 'a', 'b': ['x', 'y']}"},
      {"{b: 1, a: 2}", "{'b': 1, 'a': 2}"},
      {"{true: 1, ~: 2, 1.5: 3}", "{True: 1, None: 2, 1.5: 3}"},
      {"[~, true, -1, 1.5, '1', 1]", "[None, True, -1, 1.5, '1', 1]"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {"!custom foo", "None"},
      {"[!secret {a: 1}, plain]", "[None, 'plain']"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(repr_of(yaml_value_to_python(config::parse_yaml_document(c.json))), c.repr) << c.json;
}

// A flow sequence used as a key becomes a list, which a Python dict cannot hash.
TEST(YamlValueToPython, AnUnhashableKeyRaisesTypeError) {
  auto gil = test_support::python();
  const config::YamlValue value = config::parse_yaml_document("{[a]: 1}");
  EXPECT_TRUE(raised([&] { yaml_value_to_python(value); }).starts_with("TypeError: unhashable type"));
}

struct CallCase {
  const char* args;
  const char* kwargs;
  const char* json;
};

// Keyword arguments are appended as a final object carrying "_tavrin_kwargs": true. Empty or None
// kwargs add nothing. The _queue, _priority and _scheduled_at keys are left out, so kwargs made
// only of them add nothing either.
TEST(PythonCallArguments, KeywordArgumentsFollowInAMarkedObject) {
  auto gil = test_support::python();
  const CallCase cases[] = {
      {"(1,)", "{}", "[1]"},
      {"(1,)", "None", "[1]"},
      {"()", "{'x': 1}", R"([{"_tavrin_kwargs":true,"x":1}])"},
      {"(1,)", "{'_queue': 'q'}", "[1]"},
      {"(1,)", "{'_queue': 'q', '_priority': 3, '_scheduled_at': None}", "[1]"},
      {"('a', [2])", "{'_priority': 3, 'y': {'b': 1, 'a': 2}}", R"(["a",[2],{"_tavrin_kwargs":true,"y":{"a":2,"b":1}}])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(python_call_arguments(eval(c.args), eval(c.kwargs)).dump(), c.json) << c.args << " " << c.kwargs;
}

// Keyword values go through the same conversion, so an object() value raises its TypeError.
TEST(PythonCallArguments, AnUnconvertibleArgumentRaises) {
  auto gil = test_support::python();
  const py::object args = eval("(1,)");
  const py::object kwargs = eval("{'when': object()}");
  EXPECT_EQ(raised([&] { python_call_arguments(args, kwargs); }), "TypeError: Unsupported Python type");
}

}  // namespace
}  // namespace tavrin::types
