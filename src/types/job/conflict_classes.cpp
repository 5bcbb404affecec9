// The two conflict enumerations. Each value has exactly one Python object in
// the process, made with its class; the class has no constructor, so the class
// attributes, the static methods and every conversion hand out that object.
#include <Python.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "context/conflict_names.hpp"
#include "types/job/policy_classes.hpp"
#include "types/support/python_class_support.hpp"

namespace py = pybind11;

namespace tavrin::types {

namespace {

// Instance layout of both conflict classes: the Python object header followed by the value byte,
// which is the enumeration's underlying value (0 or 1); the type spec below sizes every instance
// from this struct.
struct ConflictObject {
  PyObject_HEAD
  std::uint8_t value;
};

// Reads the byte without checking the type, so callers must pass an instance of a conflict class:
// the slots only receive their own instances as self, and conflict_compare and copy_value check
// the type first.
std::uint8_t value_of(PyObject* self) { return reinterpret_cast<ConflictObject*>(self)->value; }

// Per-enumeration description: Python name, doc, static-method table, the two shared instances and
// the lazily built class.
template <class Conflict>
struct ConflictClass;

template <>
struct ConflictClass<context::ConcurrencyConflict> {
  static constexpr const char* qualified_name = "tavrin.ConcurrencyConflict";
  static constexpr std::string_view name = "ConcurrencyConflict";
  static constexpr const char* doc =
      "Concurrency conflict strategy - what to do when concurrency limit is reached";
  static PyMethodDef methods[];
  // Indexed by the enumeration's underlying value; filled once by make_conflict_class, and the
  // references stored here are never dropped, so the shared instances live for the process.
  static inline std::array<PyObject*, 2> values{};
  static LazyClass type;
};

template <>
struct ConflictClass<context::RateLimitConflict> {
  static constexpr const char* qualified_name = "tavrin.RateLimitConflict";
  static constexpr std::string_view name = "RateLimitConflict";
  static constexpr const char* doc =
      "Rate limit conflict strategy \u2014 what to do when the sliding window is exhausted.";
  static PyMethodDef methods[];
  static inline std::array<PyObject*, 2> values{};
  static LazyClass type;
};

// Reads as the attribute path that reaches the value, e.g. value 1 of ConcurrencyConflict gives
// "ConcurrencyConflict." followed by conflict_name of 1, the same name make_conflict_class uses
// for the class attribute.
template <class Conflict>
PyObject* conflict_repr(PyObject* self) {
  return guarded([&] {
    const std::string text =
        fmt::format("{}.{}", ConflictClass<Conflict>::name, conflict_name(static_cast<Conflict>(value_of(self))));
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// Backs int(value) through nb_int: the stored byte, 0 or 1.
PyObject* conflict_int(PyObject* self) { return PyLong_FromLong(value_of(self)); }

// `==` and `!=` against a value of the same enumeration or anything that is
// an integer to Python (True is 1); everything else is left to Python.
PyObject* conflict_compare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  long long other_value = 0;
  if (Py_TYPE(other) == Py_TYPE(self)) {
    other_value = value_of(other);
  } else {
    // A non-integer, or an integer outside long long, makes PyLong_AsLongLong set an error and
    // return -1; the error is cleared so Python can try the reflected comparison or its default
    // instead of raising.
    other_value = PyLong_AsLongLong(other);
    if (other_value == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  }
  const bool equal = other_value == value_of(self);
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// The body of each static method such as block() or discard(); Value is fixed by the template
// argument, and to_python hands back a new reference to the shared instance, so repeated calls
// return the identical object.
template <class Conflict, std::uint8_t Value>
PyObject* shared_value(PyObject*, PyObject*) {
  return guarded([] { return to_python(static_cast<Conflict>(Value)).release().ptr(); });
}

template <class Conflict>
PyObject* make_conflict_class() {
  using Class = ConflictClass<Conflict>;
  // nb_int makes int(x) work, and tp_richcompare lets values compare equal to plain integers; the
  // methods table adds the static accessors.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(Class::doc)},
      {Py_tp_repr, reinterpret_cast<void*>(conflict_repr<Conflict>)},
      {Py_tp_richcompare, reinterpret_cast<void*>(conflict_compare)},
      {Py_nb_int, reinterpret_cast<void*>(conflict_int)},
      {Py_tp_methods, Class::methods},
      {0, nullptr},
  };
  // No __hash__: defining equality alone leaves the values unhashable.
  PyType_Spec type_spec{Class::qualified_name, static_cast<int>(sizeof(ConflictObject)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  // PyType_FromSpec returns null with a Python error set; returning nullptr passes that failure on
  // to LazyClass.
  py::object cls = py::reinterpret_steal<py::object>(PyType_FromSpec(&type_spec));
  if (!cls) return nullptr;
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  std::array<py::object, 2> objects;
  // Instances are made with tp_alloc directly, since Py_TPFLAGS_DISALLOW_INSTANTIATION only blocks
  // calling the class; each one becomes a class attribute named by conflict_name. On any failure
  // the early return drops the partial class and the objects made so far.
  for (std::uint8_t value = 0; value < objects.size(); ++value) {
    objects[value] = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
    if (!objects[value]) return nullptr;
    reinterpret_cast<ConflictObject*>(objects[value].ptr())->value = value;
    const std::string attribute{conflict_name(static_cast<Conflict>(value))};
    if (PyObject_SetAttrString(cls.ptr(), attribute.c_str(), objects[value].ptr()) < 0) return nullptr;
  }
  // The class finished first is the one kept (LazyClass), and its values with it.
  if (!Class::values[0]) {
    // release() moves each reference into values, which owns it from here on.
    for (std::uint8_t value = 0; value < objects.size(); ++value) Class::values[value] = objects[value].release().ptr();
  }
  return cls.release().ptr();
}

PyMethodDef ConflictClass<context::ConcurrencyConflict>::methods[] = {
    {"block", shared_value<context::ConcurrencyConflict, 0>, METH_NOARGS | METH_STATIC, "block()\n--\n\n"},
    {"discard", shared_value<context::ConcurrencyConflict, 1>, METH_NOARGS | METH_STATIC, "discard()\n--\n\n"},
    {},
};
// Built by make_conflict_class on the first get(), not at static initialisation.
constinit LazyClass ConflictClass<context::ConcurrencyConflict>::type{make_conflict_class<context::ConcurrencyConflict>};

PyMethodDef ConflictClass<context::RateLimitConflict>::methods[] = {
    {"reschedule", shared_value<context::RateLimitConflict, 0>, METH_NOARGS | METH_STATIC, "reschedule()\n--\n\n"},
    {"discard", shared_value<context::RateLimitConflict, 1>, METH_NOARGS | METH_STATIC, "discard()\n--\n\n"},
    {},
};
constinit LazyClass ConflictClass<context::RateLimitConflict>::type{make_conflict_class<context::RateLimitConflict>};

template <class Conflict>
py::object shared_object(Conflict value) {
  // get() forces the class, and with it values, to exist before indexing; the value must be 0 or
  // 1, the array's size.
  ConflictClass<Conflict>::type.get();
  return py::reinterpret_borrow<py::object>(ConflictClass<Conflict>::values[static_cast<std::uint8_t>(value)]);
}

template <class Conflict>
Conflict copy_value(py::handle obj) {
  // Only the exact class is accepted, so plain integers are rejected here even though they compare
  // equal to a value.
  if (Py_TYPE(obj.ptr()) != reinterpret_cast<PyTypeObject*>(ConflictClass<Conflict>::type.get().ptr())) {
    throw_not_convertible(obj, ConflictClass<Conflict>::name);
  }
  return static_cast<Conflict>(value_of(obj.ptr()));
}

}  // namespace

// The class object, built on the first call.
template <>
py::handle python_class<context::ConcurrencyConflict>() {
  return ConflictClass<context::ConcurrencyConflict>::type.get();
}
template <>
py::handle python_class<context::RateLimitConflict>() {
  return ConflictClass<context::RateLimitConflict>::type.get();
}

template <>
context::ConcurrencyConflict from_python<context::ConcurrencyConflict>(py::handle obj) {
  return copy_value<context::ConcurrencyConflict>(obj);
}
template <>
context::RateLimitConflict from_python<context::RateLimitConflict>(py::handle obj) {
  return copy_value<context::RateLimitConflict>(obj);
}

// Returns a new reference to the process-wide instance, so conversions of equal values yield
// objects that are identical under `is`.
py::object to_python(context::ConcurrencyConflict value) { return shared_object(value); }
py::object to_python(context::RateLimitConflict value) { return shared_object(value); }

}  // namespace tavrin::types
