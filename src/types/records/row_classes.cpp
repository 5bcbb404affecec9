// Written against the CPython API: the classes refuse instantiation with
// TypeError and expose plain getset descriptors.
#include "types/records/row_classes.hpp"

#include <Python.h>

#include <new>

#include "types/support/python_class_support.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using Job = entities::tavrin_jobs::Model;
using Claimed = entities::tavrin_claimed_executions::Model;

template <class Record>
struct RowObject {
  PyObject_HEAD
  Record record;
};

template <class Record>
const Record& record_of(PyObject* self) {
  return reinterpret_cast<RowObject<Record>*>(self)->record;
}

template <class Record>
void dealloc(PyObject* self) {
  PyTypeObject* cls = Py_TYPE(self);
  reinterpret_cast<RowObject<Record>*>(self)->record.~Record();
  cls->tp_free(self);
  Py_DECREF(cls);
}

template <class Record>
PyObject* make_class(const char* name, PyGetSetDef* getters) {
  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<Record>)},
      {Py_tp_doc, const_cast<char*>("")},
      {Py_tp_getset, getters},
      {0, nullptr},
  };
  PyType_Spec type_spec{name, static_cast<int>(sizeof(RowObject<Record>)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return PyType_FromSpec(&type_spec);
}

template <auto Field>
PyObject* get_integer(PyObject* self, void*) {
  return PyLong_FromLongLong(record_of<Claimed>(self).*Field);
}

PyGetSetDef no_getters[] = {{}};

PyGetSetDef claimed_getters[] = {
    {"id", get_integer<&Claimed::id>, nullptr, nullptr, nullptr},
    {"job_id", get_integer<&Claimed::job_id>, nullptr, nullptr, nullptr},
    {},
};

py::handle job_class() {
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
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) throw py::error_already_set();
  new (&reinterpret_cast<RowObject<Record>*>(self)->record) Record(record);
  return py::reinterpret_steal<py::object>(self);
}

}  // namespace

void register_row_classes(py::module_& m) {
  m.attr("TavrinJob") = job_class();
  m.attr("TavrinClaimedExecution") = claimed_execution_class();
}

py::object new_tavrin_job(const Job& job) { return wrap(job_class(), job); }

Job* tavrin_job_of(py::handle obj) {
  if (!Py_IS_TYPE(obj.ptr(), reinterpret_cast<PyTypeObject*>(job_class().ptr()))) return nullptr;
  return &reinterpret_cast<RowObject<Job>*>(obj.ptr())->record;
}

py::object new_claimed_execution(const Claimed& claimed) { return wrap(claimed_execution_class(), claimed); }

}  // namespace tavrin::types
