// An owned reference to a Python object that C++ may keep anywhere: copying
// and releasing it take the interpreter lock, so the last owner can be a
// runtime thread or a coroutine frame.
#pragma once

#include <Python.h>

#include <utility>

#include "utils/thread_exit.hpp"

namespace tavrin {

// Holds the interpreter lock for its scope, from any thread. Without an
// interpreter (before it starts or once it is gone) it takes nothing: no
// Python object can be touched then anyway. A thread the shutting-down
// interpreter refuses the lock to is parked (see utils/thread_exit.hpp).
class InterpreterLock {
 public:
  InterpreterLock()
      : held_(Py_IsInitialized() != 0),
        state_(held_ ? utils::parked_if_interpreter_ends(PyGILState_Ensure) : PyGILState_UNLOCKED) {}
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;
  ~InterpreterLock() {
    if (held_) PyGILState_Release(state_);
  }
  bool held() const { return held_; }

 private:
  bool held_;
  PyGILState_STATE state_;
};

class PyRef {
 public:
  PyRef() = default;
  // Takes a new reference; the caller holds the interpreter lock.
  static PyRef borrow(PyObject* obj) {
    Py_XINCREF(obj);
    return PyRef(obj);
  }
  // Takes over a reference the caller owns.
  static PyRef steal(PyObject* obj) { return PyRef(obj); }

  PyRef(const PyRef& other) : obj_(other.obj_) {
    if (obj_) {
      InterpreterLock gil;
      Py_INCREF(obj_);
    }
  }
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~PyRef() { reset(); }

  void reset() {
    if (!obj_) return;
    // After the interpreter is gone the object is leaked on purpose.
    if (InterpreterLock gil; gil.held()) Py_DECREF(obj_);
    obj_ = nullptr;
  }

  PyObject* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* obj) : obj_(obj) {}

  PyObject* obj_ = nullptr;
};

}  // namespace tavrin
