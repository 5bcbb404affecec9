#include "http/fork_closed_descriptor.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace tavrin::http {
namespace {

struct Identity {
  dev_t device;
  ino_t inode;
};

bool names(int fd, const Identity& identity) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_dev == identity.device && now.st_ino == identity.inode;
}

struct Registry {
  std::mutex mutex;
  std::map<int, Identity> open;  // by descriptor number
};

Registry& registry();

// Held across fork(): the child sees the records whole.
void before_fork() { registry().mutex.lock(); }
void after_fork_in_parent() { registry().mutex.unlock(); }

// Only async-signal-safe calls and no allocation: the parent had other threads.
void after_fork_in_child() {
  Registry& r = registry();
  const int placeholder = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (const auto& [fd, identity] : r.open) {
    if (!names(fd, identity)) continue;
    // close() alone, never shutdown(): that would end the parent's connections too.
    if (placeholder >= 0)
      ::dup3(placeholder, fd, O_CLOEXEC);
    else
      ::close(fd);
  }
  if (placeholder >= 0) ::close(placeholder);
  // The records are the parent's: left behind, not freed.
  new (&r.open) std::map<int, Identity>;
  new (&r.mutex) std::mutex;
}

Registry& registry() {
  static Registry* const instance = [] {
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return new Registry;  // never destroyed: sockets may close during static destruction
  }();
  return *instance;
}

}  // namespace

ForkClosedDescriptor ForkClosedDescriptor::open(const std::function<int()>& open) {
  Registry& r = registry();
  ForkClosedDescriptor record;
  std::lock_guard lock(r.mutex);
  record.fd_ = open();
  struct stat opened {};
  if (record.fd_ < 0 || ::fstat(record.fd_, &opened) != 0) return record;
  record.device_ = opened.st_dev;
  record.inode_ = opened.st_ino;
  r.open.insert_or_assign(record.fd_, Identity{opened.st_dev, opened.st_ino});
  return record;
}

ForkClosedDescriptor::ForkClosedDescriptor(ForkClosedDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

ForkClosedDescriptor& ForkClosedDescriptor::operator=(ForkClosedDescriptor&& other) noexcept {
  if (this != &other) {
    forget();
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

ForkClosedDescriptor::~ForkClosedDescriptor() { forget(); }

void ForkClosedDescriptor::close() noexcept {
  const int fd = fd_;
  forget();
  if (fd >= 0) ::close(fd);
}

void ForkClosedDescriptor::forget() noexcept {
  if (fd_ < 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The number may name a newer socket by now, with a record of its own.
  const auto found = r.open.find(std::exchange(fd_, -1));
  if (found != r.open.end() && found->second.device == device_ && found->second.inode == inode_) r.open.erase(found);
}

}  // namespace tavrin::http
