/*
 * A mutex-guarded vector of task handles; the mutex sits behind a unique_ptr so that
 * abandon_after_fork() can leak it and put a fresh one in its place.
 */
#include "client/task_list.hpp"

#include <utility>

namespace tavrin::client {

void TaskList::add(runtime::TaskHandle handle) {
  std::lock_guard lock(*mutex_);
  handles_.push_back(std::move(handle));
}

std::vector<runtime::TaskHandle> TaskList::take_all() {
  std::lock_guard lock(*mutex_);
  return std::exchange(handles_, {});
}

void TaskList::abandon_after_fork() noexcept {
  static_cast<void>(mutex_.release());
  static_cast<void>(new std::vector<runtime::TaskHandle>(std::move(handles_)));
  handles_.clear();
  mutex_ = std::make_unique<std::mutex>();
}

}  // namespace tavrin::client
