// The client object: the native value behind the Python class `Tavrin`, and
// the class itself.
//
// Every field but the URL text is shared by reference counting, so a copy
// (clone()) sees the same context, runtime, roles, handler lists and task
// handles. The fields are read and replaced only with the interpreter lock
// held; a method that waits on the database takes the references it needs
// first and then releases the lock.
//
// A process that inherited a client through fork() must call
// reset_after_fork() before anything else: the runtime's threads and the
// pool's connections belong to the parent. Until then the client refuses
// database work, and releasing it leaks what it holds instead of destroying it.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "core/tavrin.hpp"
#include "dispatcher/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "scheduler/scheduler.hpp"
#include "types/task_list.hpp"
#include "worker/handler_list.hpp"
#include "worker/worker.hpp"

namespace tavrin::types {

struct PyTavrin {
  // Construction as `Tavrin(url, **kwargs)` does it; `kwargs` is a dict or
  // None. Runs with the interpreter lock held from start to end. Throws
  // pybind11 errors: ValueError, RuntimeError or ConnectionError.
  static PyTavrin create(const std::string& url, pybind11::handle kwargs);

  PyTavrin clone() const { return *this; }

  // Builds the enqueue engine and the roles around `ctx` and puts them in
  // place with it; the worker's own start and stop handlers are carried over.
  void install_context(std::shared_ptr<context::AppContext> ctx);
  // The same for a process taking its slot: a parent recorded with
  // watch_parent_pid() stays recorded in the new context.
  void rebuild_wrappers_with_ctx(std::shared_ptr<context::AppContext> ctx);

  // True in a process that inherited this client's runtime through fork().
  bool inherited() const;
  // RuntimeError in such a process.
  void ensure_not_inherited() const;
  // RuntimeError unless the client may use the database: not inherited, not closed.
  void ensure_usable() const;

  // Call each handler with no arguments; a failing one is logged and the
  // next one runs. Take the interpreter lock themselves.
  void invoke_start_handlers() const;
  void invoke_stop_handlers() const;

  std::shared_ptr<context::AppContext> ctx;
  std::shared_ptr<runtime::Runtime> runtime;
  std::string url;  // as passed to the constructor
  std::shared_ptr<core::Tavrin> engine;
  std::shared_ptr<worker::Worker> worker;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  std::shared_ptr<scheduler::Scheduler> scheduler;
  std::shared_ptr<worker::HandlerList> shutdown_handlers = std::make_shared<worker::HandlerList>();
  std::shared_ptr<worker::HandlerList> start_handlers = std::make_shared<worker::HandlerList>();
  std::shared_ptr<worker::HandlerList> stop_handlers = std::make_shared<worker::HandlerList>();
  // Set by bind_queue(), cleared by reset_after_fork().
  std::shared_ptr<std::atomic<bool>> queue_bound = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TaskList> task_handles = std::make_shared<TaskList>();
  // The environment whose section of the queue file the constructor chose.
  std::optional<std::string> queue_file_env;
  // The process that built `runtime` and the context's pool.
  pid_t owner_pid = 0;
};

// The Python class, created on first use.
pybind11::handle tavrin_class();
// A new Python `Tavrin` object holding `client`.
pybind11::object wrap_client(PyTavrin client);
// The client of a `Tavrin` object (or of a subclass); `self` must be one.
PyTavrin& client_of(PyObject* self);

// A runtime of its own for a client; RuntimeError "{failure}: {reason}" when
// its threads cannot be started.
std::shared_ptr<runtime::Runtime> build_runtime(std::string_view failure);

// Lets go of a client value with the interpreter lock released, since the
// last reference to a runtime joins its threads; one inherited through
// fork() is leaked instead. Called with the interpreter lock held.
void release_client(PyTavrin&& client);

// The `url` argument of the constructor and of get_instance() as text;
// TypeError naming "url" when it is not a str.
std::string url_argument(PyObject* url);

// RuntimeError "Tavrin client is closed", for a database call after close().
[[noreturn]] void raise_client_closed();

// Adds `Tavrin` to the module.
void register_tavrin_class(pybind11::module_& m);

}  // namespace tavrin::types
