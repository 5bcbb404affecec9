/*
 * Covers the conversions between the Python policy classes and the C++ context structs. Copies
 * made with from_python hold new references to the very same Python objects and outlive the
 * original. None fields take defaults. to_python builds a new object of the registered class,
 * while conflict values map to shared instances. Objects of the wrong class raise a type_error
 * with a fixed message, and the same casters apply to bound cpp_function arguments.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <pybind11/eval.h>

#include "types/job/policy_classes.hpp"
#include "support/python_interpreter.hpp"
#include "types/job/policies.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

class PolicyClasses : public ::testing::Test {
 protected:
  py::gil_scoped_acquire gil = test_support::python();
  // The classes as Python code sees them, without the module.
  py::dict scope = [] {
    py::dict names;
    // datetime and a do-nothing handler are what the evaluated strategy expressions refer to.
    py::exec("import datetime\ndef handler(*args): pass\n", names);
    names["RetryStrategy"] = python_class<context::RetryStrategy>();
    names["DiscardStrategy"] = python_class<context::DiscardStrategy>();
    names["RescueStrategy"] = python_class<context::RescueStrategy>();
    names["ConcurrencyStrategy"] = python_class<context::ConcurrencyStrategy>();
    names["ConcurrencyConflict"] = python_class<context::ConcurrencyConflict>();
    names["RateLimitConflict"] = python_class<context::RateLimitConflict>();
    return names;
  }();

  py::object eval(const char* expression) { return py::eval(expression, scope); }
};

TEST_F(PolicyClasses, RetryStrategyCopyHoldsTheSameObjects) {
  const py::object strategy =
      eval("RetryStrategy((ValueError, KeyError), datetime.timedelta(seconds=1, microseconds=5), -4, handler)");
  const context::RetryStrategy copy = from_python<context::RetryStrategy>(strategy);
  EXPECT_EQ(copy.exceptions.get(), strategy.attr("exceptions").ptr());
  EXPECT_EQ(copy.wait, (Duration{1, 5'000}));
  EXPECT_EQ(copy.attempts, -4);
  ASSERT_TRUE(copy.handler.has_value());
  EXPECT_EQ(copy.handler->get(), scope["handler"].ptr());
}

TEST_F(PolicyClasses, CopiesOutliveTheirPythonObject) {
  py::object strategy = eval("RescueStrategy(tuple([LookupError]), None)");
  // Minus one for the temporary reference that attr() itself holds. tuple([...]) builds a new
  // tuple, so the strategy is its only other owner.
  const Py_ssize_t held_by_strategy = Py_REFCNT(strategy.attr("exceptions").ptr()) - 1;
  const context::RescueStrategy copy = from_python<context::RescueStrategy>(strategy);
  EXPECT_EQ(Py_REFCNT(copy.exceptions.get()), held_by_strategy + 1);
  strategy = py::none();
  // With the strategy gone, the copy is the tuple's last owner.
  EXPECT_EQ(Py_REFCNT(copy.exceptions.get()), 1);
  EXPECT_EQ(py::repr(copy.exceptions.get()).cast<std::string>(), "(<class 'LookupError'>,)");
  // RescueStrategy keeps a None handler as Py_None, while Retry and Discard map None to an empty
  // optional.
  EXPECT_EQ(copy.handler.get(), Py_None);
}

TEST_F(PolicyClasses, NoneSelectsTheDefaults) {
  // None for wait and attempts gives 3 seconds and 5 attempts.
  const context::RetryStrategy retry = from_python<context::RetryStrategy>(eval("RetryStrategy(ValueError, None, None, None)"));
  EXPECT_EQ(retry.wait, Duration::seconds(3));
  EXPECT_EQ(retry.attempts, 5);
  EXPECT_FALSE(retry.handler.has_value());
  const context::DiscardStrategy discard = from_python<context::DiscardStrategy>(eval("DiscardStrategy(ValueError, None)"));
  EXPECT_FALSE(discard.handler.has_value());
}

TEST_F(PolicyClasses, RescueStrategyObjectFromACopy) {
  const py::object original = eval("RescueStrategy(KeyError, handler)");
  const py::object made = to_python(from_python<context::RescueStrategy>(original));
  // A new object, whose exceptions and handler are the same objects as in the original.
  EXPECT_FALSE(made.is(original));
  EXPECT_TRUE(py::type::handle_of(made).is(python_class<context::RescueStrategy>()));
  EXPECT_TRUE(made.attr("exceptions").is(original.attr("exceptions")));
  EXPECT_TRUE(made.attr("handler").is(original.attr("handler")));
}

TEST_F(PolicyClasses, ConflictValuesAreTheSharedObjects) {
  EXPECT_TRUE(to_python(context::ConcurrencyConflict::Block).is(eval("ConcurrencyConflict.Block")));
  // discard() and reschedule() return the shared instances, not new ones.
  EXPECT_TRUE(to_python(context::ConcurrencyConflict::Discard).is(eval("ConcurrencyConflict.discard()")));
  EXPECT_TRUE(to_python(context::RateLimitConflict::Reschedule).is(eval("RateLimitConflict.reschedule()")));
  EXPECT_TRUE(to_python(context::RateLimitConflict::Discard).is(eval("RateLimitConflict.Discard")));
  EXPECT_EQ(from_python<context::ConcurrencyConflict>(eval("ConcurrencyConflict.Discard")), context::ConcurrencyConflict::Discard);
  EXPECT_EQ(from_python<context::RateLimitConflict>(eval("RateLimitConflict.Reschedule")), context::RateLimitConflict::Reschedule);
}

// One refusal case: the expression to evaluate, the conversion to try, and the exact type_error
// text expected.
struct WrongObjectCase {
  const char* expression;
  std::function<void(py::handle)> copy;
  const char* message;
};

class PolicyClassesRefuse : public PolicyClasses, public ::testing::WithParamInterface<WrongObjectCase> {};

TEST_P(PolicyClassesRefuse, ObjectsOfAnotherClass) {
  try {
    GetParam().copy(eval(GetParam().expression));
    FAIL();
  } catch (const py::type_error& error) {
    EXPECT_STREQ(error.what(), GetParam().message);
  }
}

// The converted value is discarded; only whether the conversion throws matters.
template <class Policy>
std::function<void(py::handle)> copy_as() {
  return [](py::handle obj) { from_python<Policy>(obj); };
}

INSTANTIATE_TEST_SUITE_P(
    Objects, PolicyClassesRefuse,
    ::testing::Values(
        WrongObjectCase{"1", copy_as<context::ConcurrencyConflict>(), "'int' object cannot be converted to 'ConcurrencyConflict'"},
        WrongObjectCase{"RateLimitConflict.Discard", copy_as<context::ConcurrencyConflict>(),
                        "'RateLimitConflict' object cannot be converted to 'ConcurrencyConflict'"},
        WrongObjectCase{"ConcurrencyConflict.Block", copy_as<context::RateLimitConflict>(),
                        "'ConcurrencyConflict' object cannot be converted to 'RateLimitConflict'"},
        WrongObjectCase{"DiscardStrategy(ValueError, None)", copy_as<context::RetryStrategy>(),
                        "'DiscardStrategy' object cannot be converted to 'RetryStrategy'"},
        WrongObjectCase{"RescueStrategy(ValueError, None)", copy_as<context::DiscardStrategy>(),
                        "'RescueStrategy' object cannot be converted to 'DiscardStrategy'"},
        WrongObjectCase{"None", copy_as<context::RescueStrategy>(), "'NoneType' object cannot be converted to 'RescueStrategy'"}));

// True only for a Python TypeError. Another Python error returns false, and a normal return also
// returns false.
bool raises_type_error(const std::function<void()>& call) {
  try {
    call();
  } catch (py::error_already_set& error) {
    return error.matches(PyExc_TypeError);
  }
  return false;
}

// Bound functions take and return the native values through the casters.
TEST_F(PolicyClasses, BoundFunctionsConvertArguments) {
  const py::cpp_function attempts([](context::RetryStrategy strategy) { return strategy.attempts; });
  const py::cpp_function flip([](context::ConcurrencyConflict value) {
    return value == context::ConcurrencyConflict::Block ? context::ConcurrencyConflict::Discard : context::ConcurrencyConflict::Block;
  });
  EXPECT_EQ(attempts(eval("RetryStrategy(ValueError, None, 9, None)")).cast<int>(), 9);
  EXPECT_TRUE(flip(eval("ConcurrencyConflict.Block")).is(eval("ConcurrencyConflict.Discard")));
  // Inside a bound call, a caster refusal surfaces as a Python TypeError (error_already_set), not
  // as py::type_error as with a direct from_python.
  EXPECT_TRUE(raises_type_error([&] { attempts(eval("DiscardStrategy(ValueError, None)")); }));
  EXPECT_TRUE(raises_type_error([&] { flip(py::int_(0)); }));
  EXPECT_TRUE(raises_type_error([&] { flip(eval("RateLimitConflict.Reschedule")); }));
}

}  // namespace
}  // namespace tavrin::types
