// What the Python side asks about this process's claims: how many it holds,
// and whether a quiet process may end (the test hooks that force the values
// these answers depend on are in tavrin_test_hooks.cpp).
#include "client/drain_probe.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/tavrin_client.hpp"

namespace tavrin::types {
namespace {

PyObject* in_flight_count(PyObject* self, PyObject*) {
  return PyLong_FromSize_t(client_of(self).context()->ledger_active_count());
}

PyObject* should_drain_exit(PyObject* self, PyObject*) {
  return PyBool_FromLong(client::should_drain_exit(*client_of(self).worker()));
}

const PyMethodDef kDrainProbeMethods[] = {
    {"in_flight_count", in_flight_count, METH_NOARGS,
     "in_flight_count($self)\n--\n\n"
     "The number of claimed jobs this process holds that are waiting for a\n"
     "worker thread or being performed."},
    {"should_drain_exit", should_drain_exit, METH_NOARGS,
     "should_drain_exit($self)\n--\n\n"
     "True when a quiet signal arrived with quiet_then_exit enabled and this\n"
     "standalone process holds no claimed job any more: the wait loop may now\n"
     "call graceful_shutdown()."},
};

}  // namespace

std::span<const PyMethodDef> drain_probe_methods() { return kDrainProbeMethods; }

}  // namespace tavrin::types
