// The client core: everything a client is, without Python. It owns the
// runtime, the application context, the enqueue engine and the roles (the
// "parts", replaced together when a process takes its slot or renews itself
// after fork()), the handler lists, the task list, the queue-bound flag and
// the pid of the process that built the runtime and the pool.
//
// One core may be shared by several Python objects (copies of one client);
// the binding holds it through std::shared_ptr and nothing below the binding
// keeps that pointer. Operations that wait (close, the shutdown wait, renewal
// after fork) block their caller: call them without the interpreter lock.
//
// A process that inherited a core through fork() must call renew_after_fork()
// before anything else: until then the core refuses database work, and
// releasing it leaks what it inherited instead of destroying it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "client/task_list.hpp"
#include "context/app_context.hpp"
#include "control_plane/bridge.hpp"
#include "context/kwargs.hpp"
#include "core/tavrin.hpp"
#include "dispatcher/dispatcher.hpp"
#include "logging/env.hpp"
#include "runtime/runtime.hpp"
#include "scheduler/scheduler.hpp"
#include "worker/handler_list.hpp"
#include "worker/worker.hpp"

namespace tavrin::client {

// What a process that inherited a core through fork() is told when it uses it.
inline constexpr const char* kInheritedText =
    "Tavrin client was inherited through fork(): call reset_after_fork() first";

enum class HandlerKind { Start, Stop, Shutdown };
enum class SlotRole { Worker, Dispatcher };
// A supervised process's slot: (entry index, index within the entry).
using ProcSlot = std::pair<std::size_t, std::size_t>;

// What is replaced together; every member but dashboard_io is set.
struct ClientParts {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<context::AppContext> ctx;
  std::shared_ptr<core::Tavrin> engine;
  std::shared_ptr<worker::Worker> worker;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  std::shared_ptr<scheduler::Scheduler> scheduler;
  // The threads of the dashboard servers' sockets, apart from the runtime
  // the jobs' loops run on; built by the first server, kept by a slot or a
  // renewal in the same process. Last, so released first: what runs on it
  // holds the context.
  std::shared_ptr<runtime::Runtime> dashboard_io;
};

class Client {
 public:
  // Construction as `Tavrin(url, **kwargs)` does it: URL, runtime, connection
  // (with the retry pauses), queue file, settings, roles. Nothing is started.
  // Throws TavrinError: InvalidArgument, Generic (no runtime) or ConnectionFailed.
  static std::shared_ptr<Client> create(const std::string& url, const context::Kwargs& kwargs,
                                        const logging::EnvLookup& env);

  Client(std::string url, std::optional<std::string> queue_file_env, std::shared_ptr<runtime::Runtime> runtime,
         std::shared_ptr<context::AppContext> ctx);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // In a process that inherited the core, what it inherited is leaked.
  ~Client();

  const std::string& url() const { return url_; }  // as passed to the constructor
  // The environment whose section of the queue file the constructor chose.
  const std::optional<std::string>& queue_file_env() const { return queue_file_env_; }

  // A copy of the current parts; they stay valid while the caller holds them.
  ClientParts parts() const;
  // One part alone, as the enqueue path needs it: no copy of the others.
  std::shared_ptr<context::AppContext> context() const { return part(&ClientParts::ctx); }
  std::shared_ptr<core::Tavrin> engine() const { return part(&ClientParts::engine); }
  std::shared_ptr<worker::Worker> worker() const { return part(&ClientParts::worker); }
  // The parts' dashboard_io, built by the first call. TavrinError (Generic)
  // when its threads cannot be started.
  std::shared_ptr<runtime::Runtime> dashboard_io();

  pid_t owner_pid() const { return owner_pid_.load(); }
  // True in a process that inherited this core through fork().
  bool inherited() const;
  // TavrinError (Generic) in such a process.
  void ensure_not_inherited() const;
  // TavrinError (Generic) unless the core may use the database: not inherited, not closed.
  void ensure_usable() const;
  // The pool for a set-up call, after ensure_usable(); TavrinError
  // (ConnectionFailed) when a context without a shared pool cannot connect.
  std::shared_ptr<db::Pool> pool() const;

  // The set-up calls (see client_schema.cpp): true when done; a database
  // failure logs ERROR and gives false. Besides pool()'s errors, TavrinError
  // (Generic) when the pool was closed meanwhile.
  bool create_tables() const;
  bool ping() const;

  worker::HandlerList& handlers(HandlerKind kind);
  TaskList& tasks() { return tasks_; }
  // The router of the dashboard bridge; emptied by renew_after_fork().
  control_plane::RouterSlot& dashboard_router_slot() { return dashboard_router_slot_; }
  bool queue_bound() const { return queue_bound_.load(); }
  void bind_queue() { queue_bound_.store(true); }

  // Ends the background work, closes the pool and stops the runtime's
  // threads without ending the process.
  // The caller cancels the shutdown token first (see cancel_shutdown()).
  void close();
  void cancel_shutdown() const;
  // The wait of a graceful shutdown: cancels the shutdown token and gives the
  // tasks the shutdown timeout. Nothing in a process that inherited the core.
  void wait_for_shutdown();
  // Logs and cancels the quiet token the first time.
  void quiet() const;
  // Records the current parent as the supervisor; true once it has died.
  void watch_parent_pid() const;
  bool is_orphaned() const;

  // A supervised process takes on the queue-file entry its slot falls into.
  // Throws TavrinError: OutOfRange for a slot beyond the entries,
  // InvalidArgument for an unusable entry, Generic in a process that inherited
  // the core.
  void apply_slot(SlotRole role, std::uint32_t slot);
  // The slot applied last, kept through renew_after_fork(); none before any.
  std::optional<ProcSlot> proc_slot() const;

  // The fork protocol; see client_fork.cpp. Throws TavrinError: Generic when
  // no runtime can be started, ConnectionFailed when the database cannot be reached.
  void renew_after_fork();

  // The Python references the core holds (handlers and registered classes),
  // each once; stops at the first call that returns non-zero and returns it.
  int visit_python_refs(const std::function<int(PyObject*)>& visit) const;
  // Drops those references; the caller holds the interpreter lock.
  void drop_python_refs();

 private:
  template <class Part>
  std::shared_ptr<Part> part(std::shared_ptr<Part> ClientParts::*member) const {
    std::lock_guard lock(*parts_mutex_);
    return parts_.*member;
  }

  // Builds the engine and the roles around `ctx` and puts them in place with
  // it, `runtime` and `dashboard_io` (none, or the current one: a server
  // started on it goes on serving); the worker's own start and stop handlers
  // are carried over. Returns the previous parts for the caller to release or leak.
  ClientParts install(std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<context::AppContext> ctx,
                      pid_t owner, std::shared_ptr<runtime::Runtime> dashboard_io);

  const std::string url_;
  const std::optional<std::string> queue_file_env_;
  // Left locked by a thread that does not exist in a forked child, so renewed there.
  std::unique_ptr<std::mutex> parts_mutex_ = std::make_unique<std::mutex>();
  ClientParts parts_;
  std::optional<ProcSlot> proc_slot_;  // under parts_mutex_
  // The process that built the runtime and the context's pool.
  std::atomic<pid_t> owner_pid_{0};
  worker::HandlerList start_handlers_;
  worker::HandlerList stop_handlers_;
  worker::HandlerList shutdown_handlers_;
  TaskList tasks_;
  control_plane::RouterSlot dashboard_router_slot_;
  // Set by bind_queue(), cleared by renew_after_fork().
  std::atomic<bool> queue_bound_{false};
};

// TavrinError (Generic) "{failure}: {reason}" when the threads cannot be started.
std::shared_ptr<runtime::Runtime> build_runtime(const char* failure,
                                                std::size_t thread_count = runtime::Runtime::default_thread_count);

// TavrinError (Generic) "Tavrin client is closed": database work after close().
[[noreturn]] void throw_client_closed();

}  // namespace tavrin::client
