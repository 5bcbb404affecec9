// An ordered list of Python callables registered by the application (start,
// stop and shutdown handlers), shared by every copy of a client.
//
// Every operation takes the interpreter lock before the list's own lock, so no
// thread ever waits for the interpreter while holding the list, and fork(),
// which Python calls with the interpreter lock held, never catches the list
// locked. Callers run the handlers from a snapshot, outside the lock.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "utils/py_ref.hpp"

namespace tavrin::worker {

class HandlerList {
 public:
  void append(PyRef handler);
  std::vector<PyRef> snapshot() const;
  // Replaces the whole list; what it held is released after the lock.
  void assign(std::vector<PyRef> handlers);
  // Calls `visit` on each handler under the list's lock, for the garbage
  // collector; stops at the first non-zero result and returns it.
  int visit(const std::function<int(PyObject*)>& visit) const;

 private:
  mutable std::mutex mutex_;
  std::vector<PyRef> handlers_;
};

}  // namespace tavrin::worker
