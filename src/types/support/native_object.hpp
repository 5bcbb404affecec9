// Python objects that hold one C++ value, for the classes written against the
// CPython API: the object layout, creation, access and deallocation, and the
// one way such a class is made.
//
//   PyObject* make_runnable_class() {
//     return make_native_class<RunnableValue>({.name = "tavrin.Runnable", .methods = runnable_methods});
//   }
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <new>
#include <utility>

namespace tavrin::types {

template <class T>
struct NativeObject {
  PyObject_HEAD
  T value;
};

template <class T>
inline constexpr int native_size = static_cast<int>(sizeof(NativeObject<T>));

template <class T>
T& native_value(PyObject* self) {
  return reinterpret_cast<NativeObject<T>*>(self)->value;
}

// A new object of `cls` holding `value`; pybind11::error_already_set when it cannot be made.
template <class T>
PyObject* new_native(PyTypeObject* cls, T value) {
  PyObject* self = cls->tp_alloc(cls, 0);
  if (!self) throw pybind11::error_already_set();
  new (&native_value<T>(self)) T(std::move(value));
  return self;
}

// The tp_dealloc of such a class (heap type, with or without garbage collection).
template <class T>
void native_dealloc(PyObject* self) {
  PyTypeObject* cls = Py_TYPE(self);
  if (PyType_IS_GC(cls)) PyObject_GC_UnTrack(self);
  native_value<T>(self).~T();
  cls->tp_free(self);
  Py_DECREF(cls);
}

// A final class; Python can build its objects only when it has a constructor.
struct NativeClass {
  const char* name;  // "tavrin.Name"
  const char* doc = nullptr;
  PyMethodDef* methods = nullptr;
  PyGetSetDef* properties = nullptr;
  reprfunc repr = nullptr;
  newfunc construct = nullptr;
  // Both set for a value that holds Python objects: the class then takes
  // part in garbage collection.
  traverseproc traverse = nullptr;
  inquiry clear = nullptr;
};

// The class, or null with the Python error set.
template <class T>
PyObject* make_native_class(const NativeClass& shape) {
  PyType_Slot slots[9] = {{Py_tp_dealloc, reinterpret_cast<void*>(native_dealloc<T>)}};
  int used = 1;
  const auto add = [&](int slot, void* value) {
    if (value) slots[used++] = {slot, value};
  };
  add(Py_tp_doc, const_cast<char*>(shape.doc));
  add(Py_tp_methods, shape.methods);
  add(Py_tp_getset, shape.properties);
  add(Py_tp_repr, reinterpret_cast<void*>(shape.repr));
  add(Py_tp_new, reinterpret_cast<void*>(shape.construct));
  add(Py_tp_traverse, reinterpret_cast<void*>(shape.traverse));
  add(Py_tp_clear, reinterpret_cast<void*>(shape.clear));
  const unsigned int flags = Py_TPFLAGS_DEFAULT | (shape.construct ? 0 : Py_TPFLAGS_DISALLOW_INSTANTIATION) |
                             (shape.traverse ? Py_TPFLAGS_HAVE_GC : 0);
  PyType_Spec type_shape{shape.name, native_size<T>, 0, flags, slots};
  return PyType_FromSpec(&type_shape);
}

}  // namespace tavrin::types
