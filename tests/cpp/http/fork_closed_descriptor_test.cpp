// A child forked while sockets are recorded holds none of them, and keeps
// every number taken, by /dev/null; a number that names something else by
// the time of the fork is left alone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <vector>

#include "http/fork_closed_descriptor.hpp"

namespace tavrin::http {
namespace {

enum class Kind { socket, pipe, null_device, other };

Kind kind_of(int fd) {
  struct stat named {};
  if (::fstat(fd, &named) != 0) return Kind::other;
  if (S_ISSOCK(named.st_mode)) return Kind::socket;
  if (S_ISFIFO(named.st_mode)) return Kind::pipe;
  struct stat null_device {};
  return ::stat("/dev/null", &null_device) == 0 && named.st_rdev == null_device.st_rdev ? Kind::null_device
                                                                                         : Kind::other;
}

ForkClosedDescriptor recorded_socket() {
  return ForkClosedDescriptor::open([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
}

struct Case {
  int fd;
  Kind in_parent;
  Kind in_child;
};

TEST(ForkClosedDescriptor, AChildHoldsNoneOfTheRecordedSocketsAndNothingElseChanges) {
  ForkClosedDescriptor open = recorded_socket();
  // Closed under its record, as Beast closes a socket on a time-out, and the number taken again.
  ForkClosedDescriptor reused = recorded_socket();
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(::dup3(pipe_ends[0], reused.fd(), O_CLOEXEC), reused.fd());
  ForkClosedDescriptor released = recorded_socket();
  const int released_fd = released.fd();
  released = {};
  const std::vector<Case> cases{
      {open.fd(), Kind::socket, Kind::null_device},
      {reused.fd(), Kind::pipe, Kind::pipe},
      {released_fd, Kind::socket, Kind::socket},
  };

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    for (std::size_t index = 0; index < cases.size(); ++index) {
      if (kind_of(cases[index].fd) != cases[index].in_child) ::_exit(static_cast<int>(index) + 1);
    }
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << WEXITSTATUS(status) - 1 << " in the child";
  for (const Case& expected : cases) EXPECT_EQ(kind_of(expected.fd), expected.in_parent) << "fd " << expected.fd;

  const int open_fd = open.fd();
  const int reused_fd = reused.fd();
  open = {};
  reused = {};
  for (const int fd : {open_fd, reused_fd, released_fd, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

}  // namespace
}  // namespace tavrin::http
