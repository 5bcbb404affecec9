// The one unit below the binding that includes the interpreter's header.
#include "utils/py_ref.hpp"

#include <Python.h>

#include "utils/thread_exit.hpp"

namespace tavrin {

InterpreterLock::InterpreterLock()
    : held_(Py_IsInitialized() != 0),
      state_(held_ ? utils::parked_if_interpreter_ends(PyGILState_Ensure) : PyGILState_UNLOCKED) {}

InterpreterLock::~InterpreterLock() {
  if (held_) PyGILState_Release(static_cast<PyGILState_STATE>(state_));
}

PyRef PyRef::borrow(PyObject* obj) {
  Py_XINCREF(obj);
  return PyRef(obj);
}

// Once the interpreter is gone, neither a copy nor its release touches the object.
PyRef::PyRef(const PyRef& other) : obj_(other.obj_) {
  if (!obj_) return;
  if (InterpreterLock gil; gil.held()) Py_INCREF(obj_);
}

void PyRef::reset() {
  if (!obj_) return;
  // After the interpreter is gone the object is leaked on purpose.
  if (InterpreterLock gil; gil.held()) Py_DECREF(obj_);
  obj_ = nullptr;
}

}  // namespace tavrin
