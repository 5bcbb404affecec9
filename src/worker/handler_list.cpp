#include "worker/handler_list.hpp"

#include <Python.h>

#include <utility>

namespace tavrin::worker {
namespace {

// Taken before the list's lock; see the header.
struct InterpreterLock {
  PyGILState_STATE state = PyGILState_Ensure();
  ~InterpreterLock() { PyGILState_Release(state); }
};

}  // namespace

void HandlerList::append(PyRef handler) {
  InterpreterLock gil;
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

std::vector<PyRef> HandlerList::snapshot() const {
  InterpreterLock gil;
  std::lock_guard lock(mutex_);
  return handlers_;
}

void HandlerList::assign(std::vector<PyRef> handlers) {
  InterpreterLock gil;
  {
    std::lock_guard lock(mutex_);
    handlers_.swap(handlers);
  }
  // `handlers` now holds the previous entries; releasing them may run Python code.
}

}  // namespace tavrin::worker
