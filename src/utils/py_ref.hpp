// An owned reference to a Python object that C++ may keep anywhere: copying
// and releasing it take the interpreter lock, so the last owner can be a
// runtime thread or a coroutine frame. Opaque here: only py_ref.cpp sees the
// interpreter's headers, so nothing below the binding compiles against them.
#pragma once

#include <utility>

struct _object;
typedef struct _object PyObject;

namespace tavrin {

// Holds the interpreter lock for its scope, from any thread. Without an
// interpreter (before it starts or once it is gone) it takes nothing: no
// Python object can be touched then anyway. A thread the shutting-down
// interpreter refuses the lock to is parked (see utils/thread_exit.hpp).
class InterpreterLock {
 public:
  InterpreterLock();
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;
  ~InterpreterLock();
  bool held() const { return held_; }

 private:
  bool held_;
  int state_;  // the interpreter's lock state, kept as its integer value
};

class PyRef {
 public:
  PyRef() = default;
  // Takes a new reference; the caller holds the interpreter lock.
  static PyRef borrow(PyObject* obj);
  // Takes over a reference the caller owns.
  static PyRef steal(PyObject* obj) { return PyRef(obj); }

  PyRef(const PyRef& other);
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~PyRef() {
    if (obj_) reset();
  }

  void reset();

  PyObject* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* obj) : obj_(obj) {}

  PyObject* obj_ = nullptr;
};

}  // namespace tavrin
