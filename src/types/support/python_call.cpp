#include "types/support/python_call.hpp"

#include "utils/thread_exit.hpp"

namespace tavrin::types {

PyObject* call_python(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept {
  return utils::parked_if_interpreter_ends([&] {
    return args ? PyObject_Call(callable, args, kwargs) : PyObject_VectorcallDict(callable, nullptr, 0, kwargs);
  });
}

PyObject* call_python_method(PyObject* object, const char* name) noexcept {
  PyObject* method = PyObject_GetAttrString(object, name);
  if (!method) return nullptr;
  PyObject* result = call_python(method);
  Py_DECREF(method);
  return result;
}

pybind11::object python_call(pybind11::handle callable, pybind11::handle args, pybind11::handle kwargs) {
  PyObject* result = call_python(callable.ptr(), args.ptr(), kwargs.ptr());
  if (!result) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(result);
}

}  // namespace tavrin::types
