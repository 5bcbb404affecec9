/*
 * Checks how Python job classes supply rate-limit and concurrency keys. The rate-limit key comes
 * from calling rate_limit_key with the stored arguments. It falls back to the class name when the
 * method is missing, raises, returns a non-string or an empty string, or when the arguments do not
 * parse. A failed instantiation becomes a TavrinError. Concurrency keys are "<group or class
 * name>/<concurrency_key result>".
 */
#include <gtest/gtest.h>

#include <pybind11/eval.h>

#include "error/error.hpp"
#include "support/python_interpreter.hpp"
#include "types/execution/rate_limit_key.hpp"
#include "types/job/concurrency_constraint.hpp"

namespace py = pybind11;
using nlohmann::json;

namespace tavrin::types {
namespace {

class JobKeys : public ::testing::Test {
 protected:
  py::gil_scoped_acquire gil = test_support::python();
  // Runs once per fixture, after gil because it is declared later, and defines every test class in
  // one shared namespace.
  py::dict scope = [] {
    py::dict names;
    py::exec(R"(
seen = []
class Bucketed:
    def rate_limit_key(self, *args, **kwargs):
        seen.append((args, kwargs))
        return kwargs.get("region", "")
class Raising:
    def rate_limit_key(self, *args):
        raise ValueError("no bucket")
class NotText:
    def rate_limit_key(self, *args):
        return 5
class NeedsArgs:
    def __init__(self, x):
        pass
class Keyed:
    def concurrency_key(self, user, **kwargs):
        return f"u{user}"
class Grouped(Keyed):
    concurrency_group = "billing"
class NoneGroup(Keyed):
    concurrency_group = None
)",
             names);
    return names;
  }();

  context::Runnable runnable(const char* name) {
    context::Runnable r;
    r.class_name = name;
    r.python_class = PyRef::borrow(scope[name].ptr());
    return r;
  }
  py::list seen() { return scope["seen"]; }
};

TEST_F(JobKeys, RateLimitBucketComesFromTheStoredCall) {
  // A trailing dict marked with _tavrin_kwargs becomes keyword arguments, and the marker itself is
  // not passed on.
  const auto bucket = compute_rate_limit_key(
      runnable("Bucketed"), std::string(R"({"arguments":[1,2,{"_tavrin_kwargs":true,"region":"eu"}]})"));
  EXPECT_EQ(bucket, "eu");
  EXPECT_EQ(py::repr(seen()[0]).cast<std::string>(), "((1, 2), {'region': 'eu'})");
  // Without the marker the dict stays positional, so region is not found, "" comes back, and the
  // class name is used.
  EXPECT_EQ(compute_rate_limit_key(runnable("Bucketed"), std::string(R"({"arguments":[1,{"region":"eu"}]})")),
            "Bucketed");
  EXPECT_EQ(py::repr(seen()[1]).cast<std::string>(), "((1, {'region': 'eu'}), {})");
  // Unparseable arguments lead to a call with no arguments at all, as seen[2] shows.
  EXPECT_EQ(compute_rate_limit_key(runnable("Bucketed"), std::string("not json")), "Bucketed");
  EXPECT_EQ(py::repr(seen()[2]).cast<std::string>(), "((), {})");
}

TEST_F(JobKeys, RateLimitFallsBackOrFails) {
  EXPECT_EQ(compute_rate_limit_key(runnable("Raising"), std::nullopt), "Raising");
  EXPECT_EQ(compute_rate_limit_key(runnable("NotText"), std::nullopt), "NotText");
  EXPECT_EQ(compute_rate_limit_key(runnable("Keyed"), std::nullopt), "Keyed");
  try {
    // NeedsArgs cannot be built without x, so instantiation raises a Python TypeError, which is
    // wrapped with the function name.
    compute_rate_limit_key(runnable("NeedsArgs"), std::nullopt);
    FAIL();
  } catch (const TavrinError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("Python error: compute_rate_limit_key: TypeError: "));
  }
}

TEST_F(JobKeys, ConcurrencyKeyFromStoredArguments) {
  // The array [7] supplies user = 7. Keyed is never registered and still gets limit 1.
  const auto constraint = get_concurrency_constraint(runnable("Keyed"), json::parse("[7]"), std::nullopt);
  ASSERT_TRUE(constraint);
  EXPECT_EQ(constraint->key, "Keyed/u7");
  EXPECT_EQ(constraint->limit, 1);
  // A bare JSON value is passed as the single argument, and concurrency_group replaces the class
  // name in the key.
  EXPECT_EQ(get_concurrency_constraint(runnable("Grouped"), json(3), std::nullopt)->key, "billing/u3");
  EXPECT_FALSE(get_concurrency_constraint(runnable("Bucketed"), std::nullopt, std::nullopt));
  // An explicit None group is an error, not a fallback to the class name.
  EXPECT_THROW(get_concurrency_constraint(runnable("NoneGroup"), json(1), std::nullopt), TavrinError);
}

}  // namespace
}  // namespace tavrin::types
