// Runs a test body in a forked child, so process-wide logger state changes stay there.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tavrin::logging::testing {

// The child's exit status, or -1 when it did not exit normally (a hang ends by SIGALRM).
inline int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tavrin::logging::testing
