// reset_after_fork(): the first call a forked child makes on a client it
// inherited. The parent's runtime threads do not exist in the child and its
// pool's connections are the parent's sessions, so the client gets a new
// runtime, pool, context and roles, and keeps its configuration, registries
// and handlers. What it inherited is abandoned: never joined, closed or freed.
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "context/connect_options.hpp"
#include "types/support/python_class_support.hpp"
#include "types/tavrin_client.hpp"
#include "types/tavrin_instances.hpp"
#include "types/tavrin_methods.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// True the first time `lock_holder` is named in this process. A child renews
// an inherited lock once, before any thread of its own can hold it: renewing
// it later could let two threads in at once.
bool first_time_in_this_process(const void* lock_holder) {
  static pid_t process = 0;
  static std::set<const void*>* renewed = nullptr;
  if (process != ::getpid()) {
    renewed = new std::set<const void*>;  // the parent's set is left behind like the rest of its state
    process = ::getpid();
  }
  return renewed->insert(lock_holder).second;
}

// A thread of the parent may have held one of these at fork time; the child
// keeps using the job-class registries. (The log output and the notify
// throttle renew themselves in every child.)
void renew_inherited_locks(context::AppContext& inherited) {
  if (first_time_in_this_process(inherited.runnables.get())) inherited.renew_registry_locks_after_fork();
}

void abandon_inherited(const PyTavrin& client) {
  if (client.ctx->shared_connection) client.ctx->shared_connection->abandon();
  client.runtime->abandon_after_fork();
  client.ctx->shutdown_token.abandon_after_fork();
  client.ctx->force_quit_token.abandon_after_fork();
  client.ctx->quiet_token.abandon_after_fork();
  client.task_handles->abandon_after_fork();
}

// One attempt, no ping: the child is expected to reach the database its parent reached.
std::shared_ptr<db::Pool> reconnect(const context::ConnectOptions& options,
                                    std::shared_ptr<runtime::Runtime>& runtime) {
  try {
    py::gil_scoped_release release;
    return context::ConnectSteps::live().open_pool(options);
  } catch (const db::DbError& error) {
    {
      py::gil_scoped_release release;
      runtime.reset();
    }
    types::raise_python_error(PyExc_ConnectionError,
                              fmt::format("Database reconnect after fork failed: {}", error.what()));
  }
}

PyObject* reset_after_fork(PyObject* self, PyObject*) {
  return types::guarded([&] {
    PyTavrin& client = client_of(self);
    const bool forked = client.inherited();
    if (forked) {
      renew_inherited_locks(*client.ctx);
      abandon_inherited(client);
    } else {
      // Dropped, not awaited: their tasks run on until the previous runtime stops.
      client.task_handles->take_all();
    }
    forget_instance(client.url);

    std::shared_ptr<runtime::Runtime> runtime = build_runtime("Failed to build runtime in forked child");
    std::shared_ptr<db::Pool> pool = reconnect(client.ctx->connect_options, runtime);
    std::shared_ptr<context::AppContext> ctx = client.ctx->fork_clone(std::move(pool), runtime);

    PyTavrin previous = client.clone();
    client.runtime = std::move(runtime);
    client.owner_pid = ::getpid();
    client.install_context(std::move(ctx));
    client.queue_bound->store(false);
    release_client(std::move(previous));
    Py_RETURN_NONE;
  });
}

const PyMethodDef kMethods[] = {
    {"reset_after_fork", reset_after_fork, METH_NOARGS, "reset_after_fork($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> fork_methods() { return kMethods; }

}  // namespace tavrin::types
