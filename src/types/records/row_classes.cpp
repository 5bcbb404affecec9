// Written against the CPython API: the classes refuse instantiation with
// TypeError and expose plain getset descriptors.
#include "types/records/row_classes.hpp"

#include <Python.h>

#include <new>

#include "types/support/native_object.hpp"
#include "types/support/python_class_support.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using Job = entities::tavrin_jobs::Model;
using Claimed = entities::tavrin_claimed_executions::Model;

template <class Record>
const Record& record_of(PyObject* self) {
  return native_value<Record>(self);
}

template <class Record>
PyObject* make_class(const char* name, PyGetSetDef* getters) {
  // The classes have an empty doc and no constructor or garbage-collection hooks.
  return make_native_class<Record>({.name = name, .doc = "", .properties = getters});
}

template <auto Field>
PyObject* get_integer(PyObject* self, void*) {
  // Only fields of the claimed execution record are read here.
  return PyLong_FromLongLong(record_of<Claimed>(self).*Field);
}

// TavrinJob exposes no attributes.
PyGetSetDef no_getters[] = {{}};

PyGetSetDef claimed_getters[] = {
    {"id", get_integer<&Claimed::id>, nullptr, nullptr, nullptr},
    {"job_id", get_integer<&Claimed::job_id>, nullptr, nullptr, nullptr},
    {},
};

py::handle job_class() {
  // The class is built on the first call and kept from then on.
  static types::LazyClass cls([] { return make_class<Job>("tavrin.TavrinJob", no_getters); });
  return cls.get();
}

py::handle claimed_execution_class() {
  static types::LazyClass cls(
      [] { return make_class<Claimed>("tavrin.TavrinClaimedExecution", claimed_getters); });
  return cls.get();
}

template <class Record>
py::object wrap(py::handle cls, const Record& record) {
  // new_native gives a new reference, which the returned object takes over.
  return py::reinterpret_steal<py::object>(new_native(reinterpret_cast<PyTypeObject*>(cls.ptr()), record));
}

}  // namespace

void register_row_classes(py::module_& m) {
  m.attr("TavrinJob") = job_class();
  m.attr("TavrinClaimedExecution") = claimed_execution_class();
}

py::object new_tavrin_job(const Job& job) { return wrap(job_class(), job); }

Job* tavrin_job_of(py::handle obj) {
  // Anything that is not exactly this class, including a subclass, gives nullptr rather than an
  // error. The pointer refers into obj and is valid only while obj lives.
  if (!Py_IS_TYPE(obj.ptr(), reinterpret_cast<PyTypeObject*>(job_class().ptr()))) return nullptr;
  return &native_value<Job>(obj.ptr());
}

py::object new_claimed_execution(const Claimed& claimed) { return wrap(claimed_execution_class(), claimed); }

}  // namespace tavrin::types
