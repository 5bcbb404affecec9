/*
 * Checks exception_display, which renders a caught Python exception as "Type: text". display_of
 * runs one statement beside an Unprintable class whose __str__ raises, and returns what is shown.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/python_interpreter.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// exception_display() of the exception `statement` raises.
std::string display_of(const char* statement) {
  const py::dict scope;
  py::exec(R"(
class Unprintable(Exception):
    def __str__(self):
        raise ValueError("no text")
)",
           py::globals(), scope);
  try {
    py::exec(statement, py::globals(), scope);
  } catch (const py::error_already_set& error) {
    const std::string shown = exception_display(error);
    // The display must leave no Python error pending, even when str() itself raised, as it does
    // for Unprintable.
    EXPECT_FALSE(PyErr_Occurred()) << statement;
    return shown;
  }
  ADD_FAILURE() << statement << ": nothing raised";
  return {};
}

// The cases pin a 1000-byte bound on the text, which is cut at whole code points. KeyError's text
// is the key's repr, 1002 bytes for 1000 a's, so the quote and 999 a's stay and an ellipsis
// follows. 998 x's plus the 2-byte é fill exactly 1000 bytes and get no ellipsis, while after 999
// x's the é no longer fits.
TEST(PythonExceptionTest, DisplaysTheTypeAndTheBoundedText) {
  auto gil = test_support::python();
  const struct {
    const char* statement;
    std::string display;
  } cases[] = {
      {"raise ValueError('boom')", "ValueError: boom"},
      {"raise Unprintable()", "Unprintable: <exception str() failed>"},
      {"raise KeyError('a' * 1000)", "KeyError: '" + std::string(999, 'a') + "\u2026"},
      {"raise RuntimeError('x' * 999 + '\u00e9' + 'y')", "RuntimeError: " + std::string(999, 'x') + "\u2026"},
      {"raise RuntimeError('x' * 998 + '\u00e9')", "RuntimeError: " + std::string(998, 'x') + "\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_of(c.statement), c.display) << c.statement;
}

}  // namespace
}  // namespace tavrin::types
