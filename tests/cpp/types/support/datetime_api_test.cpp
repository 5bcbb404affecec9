/*
 * Checks the datetime helpers. `timedelta_parts` reads the normalised days, seconds and
 * microseconds of any timedelta, subclasses included, and gives nullopt for anything else.
 * `new_timedelta` normalises its parts as the Python constructor does. `new_naive_datetime` builds
 * a datetime without a zone and raises on an impossible date.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/python_interpreter.hpp"
#include "types/support/datetime_api.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

TEST(TimedeltaPartsTest, ReadsTimedeltasAsPythonNormalisesThem) {
  auto gil = test_support::python();
  // `Span` checks that timedelta subclasses are read. The later `py::eval` calls use the same
  // default scope, so they see both `datetime` and `Span`.
  py::exec("import datetime\nclass Span(datetime.timedelta): pass\n");
  const struct {
    const char* python;
    std::optional<std::string> parts;  // "days/seconds/microseconds"
  } cases[] = {
      {"datetime.timedelta(days=2, seconds=5, microseconds=7)", "2/5/7"},
      {"datetime.timedelta(seconds=-1)", "-1/86399/0"},
      {"datetime.timedelta(milliseconds=1.5)", "0/0/1500"},
      {"Span(hours=1)", "0/3600/0"},
      {"3600", std::nullopt},
      {"'1h'", std::nullopt},
      {"None", std::nullopt},
  };
  for (const auto& c : cases) {
    const py::object value = py::eval(c.python);
    const std::optional<TimedeltaParts> parts = timedelta_parts(value.ptr());
    const std::optional<std::string> text =
        parts ? std::optional(std::to_string(parts->days) + "/" + std::to_string(parts->seconds) + "/" +
                              std::to_string(parts->microseconds))
              : std::nullopt;
    EXPECT_EQ(text, c.parts) << c.python;
  }
}

TEST(NewTimedeltaTest, NormalisesAsTheConstructorDoes) {
  auto gil = test_support::python();
  // 90000 seconds is one day plus 3600 seconds, so days become 1 + 1 = 2.
  EXPECT_EQ(py::repr(new_timedelta(1, 90000, 5)).cast<std::string>(),
            "datetime.timedelta(days=2, seconds=3600, microseconds=5)");
}

TEST(NewNaiveDatetimeTest, MakesADatetimeWithoutZone) {
  auto gil = test_support::python();
  const py::object made = new_naive_datetime(2024, 2, 29, 23, 59, 58, 123456);
  EXPECT_EQ(py::repr(made).cast<std::string>(), "datetime.datetime(2024, 2, 29, 23, 59, 58, 123456)");
  // 2023 is not a leap year, so February 29 is rejected with a Python error.
  EXPECT_THROW(new_naive_datetime(2023, 2, 29, 0, 0, 0, 0), py::error_already_set);
}

}  // namespace
}  // namespace tavrin::types
