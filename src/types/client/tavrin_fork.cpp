// reset_after_fork(): the first call a forked child makes on a client it
// inherited. The core renews itself (client/client_fork.cpp); the per-URL
// instance of get_instance() is forgotten first.
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_instances.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/gil_release.hpp"

namespace tavrin::types {
namespace {

PyObject* reset_after_fork(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const std::shared_ptr<client::Client> core = core_of(self);
    forget_instance(core->url());
    {
      GilRelease released;
      core->renew_after_fork();
    }
    Py_RETURN_NONE;
  });
}

const PyMethodDef kForkMethods[] = {
    {"reset_after_fork", reset_after_fork, METH_NOARGS, "reset_after_fork($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> fork_methods() { return kForkMethods; }

}  // namespace tavrin::types
