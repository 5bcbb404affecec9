/*
 * Guards a vector of Python references by taking the interpreter lock and then the mutex, in that
 * order, in every method. snapshot hands callers a copy of the references to call outside both
 * locks.
 */
#include "worker/handler_list.hpp"

#include <utility>

namespace tavrin::worker {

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
    // Returning the first non-zero result follows the garbage collector's traversal protocol,
    // which stops the traversal there.
    if (const int result = visit(handler.get())) return result;
  }
  return 0;
}

}  // namespace tavrin::worker
