// The handles of the tasks a client spawned on its runtime, shared by every
// copy of the client.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "runtime/task_handle.hpp"

namespace tavrin::client {

class TaskList {
 public:
  void add(runtime::TaskHandle handle);
  // Empties the list; the lock is not held while the caller waits on them.
  std::vector<runtime::TaskHandle> take_all();

  // In a forked child: the handles belong to the parent's runtime and the lock
  // may be held by a thread that does not exist here. Both are leaked and the
  // list starts empty with a new lock.
  void abandon_after_fork() noexcept;

 private:
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::vector<runtime::TaskHandle> handles_;
};

}  // namespace tavrin::client
