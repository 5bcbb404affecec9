// The server's sockets in a forked child. A child (a multiprocessing worker,
// say) that kept the listening socket would keep the port bound after the
// parent stops serving, and connections to it would hang unanswered; one that
// kept a connection would hold it open after the parent closed it. So every
// fork() closes, in the child, each socket recorded here. The number stays
// taken there by /dev/null: the child leaks the parent's sockets' objects,
// and should one still close its descriptor, it must not close another's.
#pragma once

#include <sys/types.h>

#include <functional>

namespace tavrin::http {

// The record of one socket, from its opening until this object is released.
// A record whose descriptor was closed meanwhile (Beast closes a socket on a
// time-out) no longer matches what the number names, and is skipped.
class ForkClosedDescriptor {
 public:
  ForkClosedDescriptor() = default;
  // Runs `open`, which gives a new descriptor or -1, with no fork() between
  // the opening and the record; fd() is what it gave.
  static ForkClosedDescriptor open(const std::function<int()>& open);

  ForkClosedDescriptor(ForkClosedDescriptor&& other) noexcept;
  ForkClosedDescriptor& operator=(ForkClosedDescriptor&& other) noexcept;
  ~ForkClosedDescriptor();

  int fd() const noexcept { return fd_; }
  // Forgets the record, then closes its descriptor: for one that no socket
  // object came to own.
  void close() noexcept;

 private:
  void forget() noexcept;

  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace tavrin::http
