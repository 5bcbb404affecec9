#include "db/fork_gate.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace tavrin::db {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool forking = false;
};

Gate& gate();

void before_fork() {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  g.forking = true;
  g.changed.wait(lock, [&] { return g.inside == 0; });
}

void after_fork_in_parent() {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    g.forking = false;
  }
  g.changed.notify_all();
}

void after_fork_in_child() {
  // Threads that waited at the gate do not exist here.
  Gate& g = gate();
  new (&g.mutex) std::mutex;
  new (&g.changed) std::condition_variable;
  g.inside = 0;
  g.forking = false;
}

Gate& gate() {
  static Gate* const instance = [] {
    // The allocator's statistics take a global mutex on every allocation;
    // nothing here reads them. Refused (harmlessly) once SQLite is initialised.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return new Gate;  // never destroyed: calls may run during static destruction
  }();
  return *instance;
}

thread_local int depth = 0;

void enter(bool wait_for_fork) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  if (wait_for_fork) g.changed.wait(lock, [&] { return !g.forking; });
  ++g.inside;
}

void leave() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  if (--g.inside == 0 && g.forking) g.changed.notify_all();
}

}  // namespace

LibraryCall::LibraryCall(bool already_passed) : counted_(!already_passed && depth == 0) {
  ++depth;
  if (counted_) enter(true);
}

LibraryCall::~LibraryCall() {
  --depth;
  if (counted_) leave();
}

TransactionPass::TransactionPass() { enter(false); }
TransactionPass::~TransactionPass() { leave(); }

}  // namespace tavrin::db
