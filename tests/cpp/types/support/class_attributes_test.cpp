/*
 * Tests the readers of a job class's `queue` and `priority` settings and the qualified-name
 * helpers. The fixture runs `kClasses` into a fresh dict for each test and hands out classes by
 * name. The parameterised suites take one table row per class. Queue lookup tries `queue` before
 * `queue_as` and reports which spelling it found. The priority reader tries `priority` before
 * `queue_with_priority`, passes over getset descriptors, and raises TypeError, naming the class by
 * its qualified name, when the value is not an int that fits 32 bits. Lookup errors other than
 * AttributeError propagate in both readers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <pybind11/eval.h>

#include "support/python_interpreter.hpp"
#include "types/support/class_attributes.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Every class the tables below name. `Declared` stands in for the native job
// base class: its `priority` is a getset descriptor, as an instance attribute
// of a native class looks through a subclass.
constexpr const char* kClasses = R"(
class Declared:
    priority = int.__dict__["real"]
    queue_with_priority = int.__dict__["imag"]

class NoQueue: pass
class Queue:
    queue = "mail"
class QueueAs:
    queue_as = "mail"
class Both:
    queue = "first"
    queue_as = "second"
class InheritsQueueAs(QueueAs): pass
class IntQueue:
    queue = 5

class NoPriority: pass
class Priority:
    priority = 10
class TextPriority:
    priority = "high"
class HugePriority:
    priority = 2**40
class FloatPriority:
    priority = 1.0
class TruePriority:
    priority = True
class LowestPriority:
    priority = -2**31
class SecondSpelling:
    queue_with_priority = -3
class FirstSpellingWins:
    priority = "high"
    queue_with_priority = 4
class InheritsDescriptor(Declared): pass
class DescriptorThenSecond(Declared):
    queue_with_priority = 7

class Outer:
    class Inner:
        priority = "x"
        queue = b"mail"

class Meta(type):
    def __getattribute__(cls, name):
        if name in ("queue", "priority"):
            raise RuntimeError("metaclass refuses " + name)
        return super().__getattribute__(name)
class Refusing(metaclass=Meta): pass

class Surrogate:
    priority = "x"
Surrogate.__qualname__ = "bad\udc80name"
)";

// The members are initialised in declaration order, so `gil` holds the interpreter lock before the
// `classes` initialiser runs Python code.
class ClassAttributes : public ::testing::Test {
 protected:
  py::gil_scoped_acquire gil = test_support::python();
  // A new dict per test means that no class object is shared between tests.
  py::dict classes = [] {
    py::dict names;
    py::exec(kClasses, names);
    return names;
  }();

  py::object cls(const char* name) { return classes[name]; }
};

struct QueueCase {
  const char* cls;
  std::optional<std::string> value;  // repr of the value found
  // The spelling that `lookup_class_queue` reports. It is "" in the row where nothing is found.
  const char* attribute;
};

class LookupClassQueue : public ClassAttributes, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(LookupClassQueue, FindsTheFirstDeclaredSpelling) {
  const QueueCase& c = GetParam();
  const auto found = lookup_class_queue(cls(c.cls));
  if (!c.value) {
    EXPECT_FALSE(found.has_value());
    return;
  }
  ASSERT_TRUE(found.has_value());
  // Comparing reprs checks str and int values in one form, for example 'mail' against 5.
  EXPECT_EQ(py::repr(found->value.get()).cast<std::string>(), *c.value);
  EXPECT_EQ(found->attribute, c.attribute);
}

// `InheritsQueueAs` shows that inherited attributes count, and `Both` shows that `queue` wins.
// `IntQueue` shows that the lookup does not check the value's type; `extract_queue_name_attr` does
// that.
INSTANTIATE_TEST_SUITE_P(Classes, LookupClassQueue,
                         ::testing::Values(QueueCase{"Queue", "'mail'", "queue"},
                                           QueueCase{"QueueAs", "'mail'", "queue_as"},
                                           QueueCase{"InheritsQueueAs", "'mail'", "queue_as"},
                                           QueueCase{"Both", "'first'", "queue"},
                                           QueueCase{"IntQueue", "5", "queue"},
                                           QueueCase{"NoQueue", std::nullopt, ""}));

// The metaclass refuses `queue`, and the message names `queue`. So the lookup asks for `queue`
// first and lets the RuntimeError out instead of trying `queue_as`.
TEST_F(ClassAttributes, QueueLookupPassesOnErrorsOtherThanAttributeError) {
  try {
    lookup_class_queue(cls("Refusing"));
    FAIL();
  } catch (py::error_already_set& error) {
    EXPECT_TRUE(error.matches(PyExc_RuntimeError));
    EXPECT_EQ(py::str(error.value()).cast<std::string>(), "metaclass refuses queue");
  }
}

struct QueueNameCase {
  const char* cls;
  const char* attribute;
  const char* message;  // empty: accepted
};

class ExtractQueueName : public ClassAttributes, public ::testing::WithParamInterface<QueueNameCase> {};

TEST_P(ExtractQueueName, AcceptsOnlyText) {
  const QueueNameCase& c = GetParam();
  // The value is fetched here and passed in. The extractor only checks and converts it, using the
  // class and attribute name for its message, e.g. "IntQueue.queue must be str, got int".
  const py::object value = py::getattr(cls(c.cls), c.attribute);
  // An empty message marks a row that must be accepted and converted to "mail".
  if (*c.message == '\0') {
    EXPECT_EQ(extract_queue_name_attr(cls(c.cls), value, c.attribute), "mail");
    return;
  }
  try {
    extract_queue_name_attr(cls(c.cls), value, c.attribute);
    FAIL();
  } catch (const py::type_error& error) {
    EXPECT_STREQ(error.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, ExtractQueueName,
                         ::testing::Values(QueueNameCase{"Queue", "queue", ""},
                                           QueueNameCase{"QueueAs", "queue_as", ""},
                                           QueueNameCase{"IntQueue", "queue", "IntQueue.queue must be str, got int"}));

// The messages use the class's `__qualname__` ("Outer.Inner"), not its bare name. They also show
// that bytes is refused for a queue name.
TEST_F(ClassAttributes, NestedClassesAreNamedByTheirQualifiedName) {
  const py::object inner = cls("Outer").attr("Inner");
  try {
    extract_queue_name_attr(inner, inner.attr("queue"), "queue");
    FAIL();
  } catch (const py::type_error& error) {
    EXPECT_STREQ(error.what(), "Outer.Inner.queue must be str, got bytes");
  }
  try {
    extract_class_priority(inner);
    FAIL();
  } catch (const py::type_error& error) {
    EXPECT_STREQ(error.what(), "Outer.Inner.priority must be int, got str");
  }
}

struct PriorityCase {
  const char* cls;
  std::optional<std::int32_t> priority;
  const char* message = "";  // a TypeError instead
};

class ExtractClassPriority : public ClassAttributes, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(ExtractClassPriority, ReadsTheFirstDeclaredSpelling) {
  const PriorityCase& c = GetParam();
  if (*c.message == '\0') {
    EXPECT_EQ(extract_class_priority(cls(c.cls)), c.priority);
    return;
  }
  try {
    extract_class_priority(cls(c.cls));
    FAIL();
  } catch (const py::type_error& error) {
    EXPECT_STREQ(error.what(), c.message);
  }
}

// True is accepted as 1, and -2**31 as the lowest int32. 2**40 is refused although it is an int,
// so the message still says "got int". In `FirstSpellingWins` the invalid `priority` raises even
// though `queue_with_priority` is valid, so there is no fallback once a spelling is found.
// `InheritsDescriptor` gives nullopt because the inherited descriptor counts as absent.
// `Surrogate`'s name cannot be read, so the message uses "<class>".
INSTANTIATE_TEST_SUITE_P(
    Classes, ExtractClassPriority,
    ::testing::Values(PriorityCase{"Priority", 10}, PriorityCase{"NoPriority", std::nullopt},
                      PriorityCase{"LowestPriority", INT32_MIN}, PriorityCase{"TruePriority", 1},
                      PriorityCase{"SecondSpelling", -3},
                      PriorityCase{"InheritsDescriptor", std::nullopt},
                      PriorityCase{"DescriptorThenSecond", 7},
                      PriorityCase{"TextPriority", std::nullopt, "TextPriority.priority must be int, got str"},
                      PriorityCase{"HugePriority", std::nullopt, "HugePriority.priority must be int, got int"},
                      PriorityCase{"FloatPriority", std::nullopt, "FloatPriority.priority must be int, got float"},
                      PriorityCase{"FirstSpellingWins", std::nullopt,
                                   "FirstSpellingWins.priority must be int, got str"},
                      PriorityCase{"Surrogate", std::nullopt, "<class>.priority must be int, got str"}));

// The metaclass's RuntimeError for `priority` reaches the caller as a Python error, not as a
// TypeError.
TEST_F(ClassAttributes, PriorityLookupPassesOnErrorsOtherThanAttributeError) {
  EXPECT_THROW(extract_class_priority(cls("Refusing")), py::error_already_set);
}

// `type_qualname` names the type of an instance and gives "<unknown>" when that name is unusable.
// `class_qualname` names a class and gives "<class>" both for a non-class argument and for an
// unusable name. `Surrogate`'s qualname holds a lone surrogate, which cannot become UTF-8 text.
TEST_F(ClassAttributes, QualifiedNames) {
  EXPECT_EQ(type_qualname(py::str("x")), "str");
  EXPECT_EQ(type_qualname(cls("Declared").attr("__dict__")["priority"]), "getset_descriptor");
  EXPECT_EQ(type_qualname(cls("Outer").attr("Inner")()), "Outer.Inner");
  EXPECT_EQ(type_qualname(cls("Surrogate")()), "<unknown>");
  EXPECT_EQ(class_qualname(cls("Outer").attr("Inner")), "Outer.Inner");
  EXPECT_EQ(class_qualname(py::int_(3)), "<class>");
  EXPECT_EQ(class_qualname(cls("Surrogate")), "<class>");
}

}  // namespace
}  // namespace tavrin::types
