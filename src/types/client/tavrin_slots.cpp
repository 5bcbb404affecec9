// apply_worker_config(slot) and apply_dispatcher_config(slot): a supervised
// child takes on the queue-file entry that its slot falls into (see
// client/client_slot.cpp).
#include <cstdint>
#include <limits>

#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/gil_release.hpp"

namespace tavrin::types {
namespace {

// One template serves both roles; the role also picks which method name argument errors report.
template <client::SlotRole role>
PyObject* apply_config(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [slot] = match_arguments<1>(
        args, kwargs, role == client::SlotRole::Worker ? "apply_worker_config" : "apply_dispatcher_config",
        {"slot_index"}, 1);
    // The bound runs from 0 to the uint32 maximum, so a value outside it, such as -1, is rejected
    // before the cast and never wraps.
    const auto slot_index = static_cast<std::uint32_t>(
        bounded_int_argument(slot, "slot_index", 0, std::numeric_limits<std::uint32_t>::max()));
    // The shared pointer keeps the client alive while the interpreter lock is released.
    const std::shared_ptr<client::Client> core = core_of(self);
    {
      GilRelease released;
      // The slot is applied without the interpreter lock.
      core->apply_slot(role, slot_index);
    }
    Py_RETURN_NONE;
  });
}

const PyMethodDef kSlotMethods[] = {
    {"apply_worker_config", types::with_keywords(apply_config<client::SlotRole::Worker>),
     METH_VARARGS | METH_KEYWORDS, "apply_worker_config($self, slot_index)\n--\n\n"},
    {"apply_dispatcher_config", types::with_keywords(apply_config<client::SlotRole::Dispatcher>),
     METH_VARARGS | METH_KEYWORDS, "apply_dispatcher_config($self, slot_index)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> slot_methods() { return kSlotMethods; }

}  // namespace tavrin::types
