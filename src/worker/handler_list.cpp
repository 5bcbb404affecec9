#include "worker/handler_list.hpp"

#include <Python.h>

#include <utility>

namespace tavrin::worker {
namespace {

// Taken before the list's lock; see the header. Without an interpreter
// (before it starts or once it is gone) the list can hold no handler.
struct InterpreterLock {
  bool held = Py_IsInitialized() != 0;
  PyGILState_STATE state = held ? PyGILState_Ensure() : PyGILState_UNLOCKED;
  ~InterpreterLock() {
    if (held) PyGILState_Release(state);
  }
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

int HandlerList::visit(const std::function<int(PyObject*)>& visit) const {
  InterpreterLock gil;
  std::lock_guard lock(mutex_);
  for (const PyRef& handler : handlers_) {
    if (const int result = visit(handler.get())) return result;
  }
  return 0;
}

}  // namespace tavrin::worker
