// The four strategy classes. Their objects hold a native record, set once by
// the constructor and read through getters.
#include <Python.h>

#include <array>
#include <new>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "types/job/policy_classes.hpp"
#include "types/support/arguments.hpp"
#include "types/support/datetime_api.hpp"
#include "types/support/native_object.hpp"
#include "types/support/python_class_support.hpp"
#include "utils/duration_text.hpp"

namespace py = pybind11;

namespace tavrin::types {

namespace {

// The native record stored inside a strategy object.
template <class Record>
Record& record_of(PyObject* self) {
  return native_value<Record>(self);
}

// --- constructor arguments; None selects the record's default -----------

Duration duration_argument(PyObject* arg, const char* name, Duration when_none) {
  // None means the default the caller passes in, which is taken from a default-constructed record.
  if (arg == Py_None) return when_none;
  const std::optional<types::TimedeltaParts> delta = types::timedelta_parts(arg);
  if (!delta) {
    throw py::type_error(fmt::format("argument '{}': '{}' object cannot be converted to 'timedelta'", name,
                                     types::type_qualname(arg)));
  }
  // A timedelta keeps seconds in 0..86399 and microseconds in 0..999999, so only days can be
  // negative. Checking days therefore catches every negative duration.
  if (delta->days < 0) {
    throw py::value_error(fmt::format("argument '{}': a negative timedelta cannot be a duration", name));
  }
  // For example, timedelta(days=1, seconds=30, microseconds=5) gives 86430 seconds and 5000
  // nanoseconds.
  return Duration{static_cast<std::uint64_t>(delta->days) * 86'400 + static_cast<std::uint64_t>(delta->seconds),
                  static_cast<std::uint32_t>(delta->microseconds) * 1'000};
}

// None gives the default. A non-integer raises TypeError and a value outside the long long range
// raises OverflowError, both from PyLong_AsLongLong.
std::int64_t integer_argument(PyObject* arg, const char* name, std::int64_t when_none) {
  if (arg == Py_None) return when_none;
  const long long value = PyLong_AsLongLong(arg);
  // -1 is also a valid result, so only a pending error marks a failure.
  if (value == -1 && PyErr_Occurred()) {
    PyObject* type = nullptr;
    PyObject* message = nullptr;
    PyObject* traceback = nullptr;
    // The pending exception is taken and replaced by one of the same type whose message is
    // prefixed with the argument name. For example, attempts="x" becomes TypeError "argument
    // 'attempts': ...".
    PyErr_Fetch(&type, &message, &traceback);
    PyErr_NormalizeException(&type, &message, &traceback);
    PyErr_Format(type, "argument '%s': %S", name, message);
    Py_XDECREF(type);
    Py_XDECREF(message);
    Py_XDECREF(traceback);
    // The newly set Python error is captured into the thrown exception.
    throw py::error_already_set();
  }
  return value;
}

// None means no handler. Any other object is kept as given, without checking whether it can be
// called.
std::optional<PyRef> optional_handler(PyObject* arg) {
  if (arg == Py_None) return std::nullopt;
  return PyRef::borrow(arg);
}

// --- getters -------------------------------------------------------------

// A reference the collector cleared shows as None.
PyObject* to_python_value(const PyRef& obj) { return Py_NewRef(obj ? obj.get() : Py_None); }
// An absent handler reads as None.
PyObject* to_python_value(const std::optional<PyRef>& obj) { return obj ? to_python_value(*obj) : Py_NewRef(Py_None); }
PyObject* to_python_value(std::int64_t number) { return PyLong_FromLongLong(number); }
// This undoes duration_argument: whole days come off the seconds, and nanoseconds are cut to
// microseconds. For example, 86430 seconds and 5000 nanoseconds give timedelta(1, 30, 5).
PyObject* to_python_value(Duration duration) {
  return types::new_timedelta(static_cast<int>(duration.secs / 86'400), static_cast<int>(duration.secs % 86'400),
                             static_cast<int>(duration.nanos / 1'000))
      .release()
      .ptr();
}

// MemberOf recovers the record type from a pointer-to-member type, so getter<&RetryStrategy::wait>
// needs no separate record parameter.
template <class Member>
struct MemberOf;
template <class Record, class Field>
struct MemberOf<Field Record::*> {
  using Class = Record;
};

// Converts the field afresh on each read.
template <auto Field>
PyObject* get_field(PyObject* self, void*) {
  using Record = typename MemberOf<decltype(Field)>::Class;
  return guarded([&] { return to_python_value(record_of<Record>(self).*Field); });
}

template <auto Field>
constexpr PyGetSetDef getter(const char* name) {
  // With no setter, each attribute is read-only.
  return {name, get_field<Field>, nullptr, nullptr, nullptr};
}

// --- object life ---------------------------------------------------------

// The Python objects a record holds, for the garbage collector; absent ones are null.
std::array<PyRef*, 2> held_refs(context::RetryStrategy& r) { return {&r.exceptions, r.handler ? &*r.handler : nullptr}; }
std::array<PyRef*, 2> held_refs(context::DiscardStrategy& r) { return {&r.exceptions, r.handler ? &*r.handler : nullptr}; }
// RescueStrategy's handler is required, so both slots are always filled.
std::array<PyRef*, 2> held_refs(context::RescueStrategy& r) { return {&r.exceptions, &r.handler}; }
// ConcurrencyStrategy holds only its key object.
std::array<PyRef*, 2> held_refs(context::ConcurrencyStrategy& r) { return {&r.key, nullptr}; }

// Visits the heap type first and then every held object. Null slots are skipped, and Py_VISIT
// ignores an empty reference.
template <class Record>
int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (const PyRef* ref : held_refs(record_of<Record>(self))) {
    if (ref) Py_VISIT(ref->get());
  }
  return 0;
}

template <class Record>
int clear(PyObject* self) {
  // Resetting each held reference breaks reference cycles through the record. Traverse afterwards
  // sees only empty references.
  for (PyRef* ref : held_refs(record_of<Record>(self))) {
    // The assignment empties the field before the object goes, as Py_CLEAR does.
    if (ref) *ref = PyRef();
  }
  return 0;
}

// Parses the four or three arguments (all required, by position or keyword)
// and builds the record from them in signature order.
template <class Record, std::size_t N, class Build>
PyObject* construct(PyTypeObject* cls, PyObject* args, PyObject* kwargs, const char* class_name,
                    const std::array<const char*, N>& names, Build build) {
  // Exactly N arguments are required, and each comes by position or keyword.
  return guarded([&] { return new_native<Record>(cls, build(match_arguments<N>(args, kwargs, class_name, names, N))); });
}

template <class Record>
PyObject* make_class(const char* name, const char* doc, newfunc constructor, PyGetSetDef* getters,
                     reprfunc repr = nullptr) {
  // Every strategy class takes part in garbage collection through the traverse and clear pair
  // above.
  return make_native_class<Record>({.name = name,
                                    .doc = doc,
                                    .properties = getters,
                                    .repr = repr,
                                    .construct = constructor,
                                    .traverse = traverse<Record>,
                                    .clear = clear<Record>});
}

// --- RetryStrategy -------------------------------------------------------

PyObject* new_retry_strategy(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return construct<context::RetryStrategy>(
      cls, args, kwargs, "RetryStrategy", std::array{"exceptions", "wait", "attempts", "handler"},
      [](const auto& arg) {
        // A default record supplies wait and attempts when they are passed as None.
        const context::RetryStrategy defaults;
        return context::RetryStrategy{PyRef::borrow(arg[0]), duration_argument(arg[1], "wait", defaults.wait),
                             integer_argument(arg[2], "attempts", defaults.attempts), optional_handler(arg[3])};
      });
}

PyObject* retry_strategy_repr(PyObject* self) {
  return guarded([&] {
    const context::RetryStrategy& strategy = record_of<context::RetryStrategy>(self);
    // The exceptions object appears as an address rather than its repr, so building this text
    // makes no Python call.
    const std::string text = fmt::format("RetryStrategy(wait={}, attempts={}, exceptions=Py({}))",
                                         duration_text(strategy.wait), strategy.attempts,
                                         fmt::ptr(strategy.exceptions.get()));
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// The empty entry ends the table. handler has no getter here.
PyGetSetDef retry_strategy_getters[] = {
    getter<&context::RetryStrategy::wait>("wait"),
    getter<&context::RetryStrategy::attempts>("attempts"),
    getter<&context::RetryStrategy::exceptions>("exceptions"),
    {},
};

PyObject* make_retry_strategy_class() {
  // A docstring of the form "Name(args)\n--\n\n" is the text signature that CPython reads for
  // __text_signature__.
  return make_class<context::RetryStrategy>("tavrin.RetryStrategy",
                                   "RetryStrategy(exceptions, wait, attempts, handler)\n--\n\n",
                                   new_retry_strategy, retry_strategy_getters, retry_strategy_repr);
}

// --- DiscardStrategy -----------------------------------------------------

PyObject* new_discard_strategy(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return construct<context::DiscardStrategy>(cls, args, kwargs, "DiscardStrategy", std::array{"exceptions", "handler"},
                                    [](const auto& arg) {
                                      // The handler is optional here, and exceptions is stored
                                      // without any check.
                                      return context::DiscardStrategy{PyRef::borrow(arg[0]), optional_handler(arg[1])};
                                    });
}

PyGetSetDef discard_strategy_getters[] = {
    getter<&context::DiscardStrategy::exceptions>("exceptions"),
    getter<&context::DiscardStrategy::handler>("handler"),
    {},
};

PyObject* make_discard_strategy_class() {
  return make_class<context::DiscardStrategy>("tavrin.DiscardStrategy", "DiscardStrategy(exceptions, handler)\n--\n\n",
                                     new_discard_strategy, discard_strategy_getters);
}

// --- RescueStrategy ------------------------------------------------------

PyObject* new_rescue_strategy(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return construct<context::RescueStrategy>(cls, args, kwargs, "RescueStrategy", std::array{"exceptions", "handler"},
                                   [](const auto& arg) {
                                     // Here None for handler is stored as an object, not as an
                                     // absent handler.
                                     return context::RescueStrategy{PyRef::borrow(arg[0]), PyRef::borrow(arg[1])};
                                   });
}

PyGetSetDef rescue_strategy_getters[] = {
    getter<&context::RescueStrategy::exceptions>("exceptions"),
    getter<&context::RescueStrategy::handler>("handler"),
    {},
};

PyObject* make_rescue_strategy_class() {
  return make_class<context::RescueStrategy>("tavrin.RescueStrategy", "RescueStrategy(exceptions, handler)\n--\n\n",
                                    new_rescue_strategy, rescue_strategy_getters);
}

// --- ConcurrencyStrategy -------------------------------------------------

PyObject* new_concurrency_strategy(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return construct<context::ConcurrencyStrategy>(
      cls, args, kwargs, "ConcurrencyStrategy", std::array{"key", "to", "duration"}, [](const auto& arg) {
        // A default record supplies to and duration when they are passed as None.
        const context::ConcurrencyStrategy defaults;
        return context::ConcurrencyStrategy{PyRef::borrow(arg[0]), integer_argument(arg[1], "to", defaults.to),
                                   duration_argument(arg[2], "duration", defaults.duration)};
      });
}

PyGetSetDef concurrency_strategy_getters[] = {
    getter<&context::ConcurrencyStrategy::key>("key"),
    getter<&context::ConcurrencyStrategy::to>("to"),
    getter<&context::ConcurrencyStrategy::duration>("duration"),
    {},
};

PyObject* make_concurrency_strategy_class() {
  return make_class<context::ConcurrencyStrategy>("tavrin.ConcurrencyStrategy",
                                         "ConcurrencyStrategy(key, to, duration)\n--\n\n", new_concurrency_strategy,
                                         concurrency_strategy_getters);
}

// Each class is built by its make_ function on its first get, so no Python code runs at static
// initialization.
constinit LazyClass retry_strategy_type{make_retry_strategy_class};
constinit LazyClass discard_strategy_type{make_discard_strategy_class};
constinit LazyClass rescue_strategy_type{make_rescue_strategy_class};
constinit LazyClass concurrency_strategy_type{make_concurrency_strategy_class};

template <class Record>
Record copy_record(py::handle obj, LazyClass& type, std::string_view class_name) {
  // The type must match exactly, so instances of a subclass are rejected as well.
  if (Py_TYPE(obj.ptr()) != reinterpret_cast<PyTypeObject*>(type.get().ptr())) {
    throw_not_convertible(obj, class_name);
  }
  // Returns a copy of the record, including its PyRef fields.
  return record_of<Record>(obj.ptr());
}

}  // namespace

template <>
py::handle python_class<context::RetryStrategy>() {
  return retry_strategy_type.get();
}
template <>
py::handle python_class<context::DiscardStrategy>() {
  return discard_strategy_type.get();
}
template <>
py::handle python_class<context::RescueStrategy>() {
  return rescue_strategy_type.get();
}
template <>
py::handle python_class<context::ConcurrencyStrategy>() {
  return concurrency_strategy_type.get();
}

template <>
context::RetryStrategy from_python<context::RetryStrategy>(py::handle obj) {
  // Each conversion checks its own class and names it in the TypeError.
  return copy_record<context::RetryStrategy>(obj, retry_strategy_type, "RetryStrategy");
}
template <>
context::DiscardStrategy from_python<context::DiscardStrategy>(py::handle obj) {
  return copy_record<context::DiscardStrategy>(obj, discard_strategy_type, "DiscardStrategy");
}
template <>
context::RescueStrategy from_python<context::RescueStrategy>(py::handle obj) {
  return copy_record<context::RescueStrategy>(obj, rescue_strategy_type, "RescueStrategy");
}

py::object to_python(const context::RescueStrategy& strategy) {
  auto* cls = reinterpret_cast<PyTypeObject*>(rescue_strategy_type.get().ptr());
  // new_native gives a new reference, which the returned object takes over.
  return py::reinterpret_steal<py::object>(new_native(cls, strategy));
}

}  // namespace tavrin::types
