// The one way this module lets go of the interpreter lock: around database
// waits, joins and other C++ work that touches no Python object.
//   { GilRelease released; rows = engine.perform_all_later(jobs, now); }
// Taking the lock back never unwinds the caller's stack: a thread that the
// shutting-down interpreter refuses the lock to is parked there until the
// process exits (see utils/thread_exit.hpp), so a program may end while its
// daemon threads are inside the module.
#pragma once

#include <Python.h>

#include "utils/thread_exit.hpp"

namespace tavrin::types {

class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() {
    utils::parked_if_interpreter_ends([this] { PyEval_RestoreThread(state_); });
  }

 private:
  PyThreadState* state_;
};

}  // namespace tavrin::types
