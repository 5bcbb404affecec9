// What the Python side asks about this process's claims: how many it holds,
// whether a quiet process may end, and the test hooks that read or force the
// values those answers depend on.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "client/drain_probe.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/integer_argument.hpp"
#include "types/support/python_exception.hpp"

namespace tavrin::types {
namespace {

constexpr std::int64_t kMinId = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

std::shared_ptr<context::AppContext> mutable_context_of(PyObject* self) { return client_of(self).context(); }

// Only True and False: a truthy object is no answer to a yes-or-no argument.
bool bool_argument(PyObject* value, const char* name) {
  if (!PyBool_Check(value))
    raise_python_error(PyExc_TypeError,
                       std::string("argument '") + name + "': '" + type_qualname(value) + "' object is not a bool");
  return value == Py_True;
}

PyObject* in_flight_count(PyObject* self, PyObject*) {
  return PyLong_FromSize_t(mutable_context_of(self)->ledger_active_count());
}

PyObject* should_drain_exit(PyObject* self, PyObject*) {
  return PyBool_FromLong(client::should_drain_exit(*mutable_context_of(self)));
}

PyObject* ledger_state(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"id", nullptr};
  PyObject* id = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(keywords), &id)) return nullptr;
  return types::guarded([&]() -> PyObject* {
    const std::int64_t key = bounded_int_argument(id, "id", kMinId, kMaxId);
    const auto entries = mutable_context_of(self)->ledger_snapshot();
    const auto found = entries.find(key);
    if (found == entries.end()) Py_RETURN_NONE;
    return PyLong_FromLong(static_cast<long>(found->second));
  });
}

PyObject* set_ledger_state(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"id", "state", nullptr};
  PyObject* id = nullptr;
  PyObject* state = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO", const_cast<char**>(keywords), &id, &state)) return nullptr;
  return types::guarded([&] {
    const std::int64_t key = bounded_int_argument(id, "id", kMinId, kMaxId);
    const std::int64_t value = bounded_int_argument(state, "state", 0, 255);
    // Every value past InFlight counts as clean-up pending.
    const auto claim_state = value == 0   ? context::ClaimState::Dispatched
                             : value == 1 ? context::ClaimState::InFlight
                                          : context::ClaimState::CleanupPending;
    mutable_context_of(self)->ledger_set(key, claim_state);
    Py_RETURN_NONE;
  });
}

PyObject* exclusive_owner(PyObject* self, PyObject*) {
  const std::int64_t owner = mutable_context_of(self)->exclusive_owner.load();
  if (owner == 0) Py_RETURN_NONE;
  return PyLong_FromLongLong(owner);
}

PyObject* is_exclusive_active(PyObject* self, PyObject*) {
  return PyBool_FromLong(mutable_context_of(self)->exclusive_owner.load() != 0);
}

// Ends an InFlight guard normally, or by a C++ exception unwinding its scope.
PyObject* drop_in_flight_guard(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"id", "panicking", nullptr};
  PyObject* id = nullptr;
  PyObject* panicking = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO", const_cast<char**>(keywords), &id, &panicking)) return nullptr;
  return types::guarded([&] {
    const std::int64_t key = bounded_int_argument(id, "id", kMinId, kMaxId);
    const bool unwinding = bool_argument(panicking, "panicking");
    std::shared_ptr<context::ClaimLedger> ledger = mutable_context_of(self)->claim_ledger;
    if (!unwinding) {
      context::InFlightGuard guard(std::move(ledger), key);
      Py_RETURN_NONE;
    }
    try {
      context::InFlightGuard guard(std::move(ledger), key);
      throw std::runtime_error("forced failure to exercise the in-flight guard's unwinding");
    } catch (const std::runtime_error&) {
    }
    Py_RETURN_NONE;
  });
}

PyObject* set_claim_in_progress(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"value", nullptr};
  PyObject* value = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(keywords), &value)) return nullptr;
  return types::guarded([&] {
    mutable_context_of(self)->claim_in_progress.store(bool_argument(value, "value"));
    Py_RETURN_NONE;
  });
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
    {"_ledger_state", types::with_keywords(ledger_state), METH_VARARGS | METH_KEYWORDS,
     "_ledger_state($self, id)\n--\n\n"
     "Test-only hook: the claim-ledger state of a claimed execution (0\n"
     "dispatched, 1 in flight, 2 clean-up pending), or None."},
    {"_set_ledger_state", types::with_keywords(set_ledger_state), METH_VARARGS | METH_KEYWORDS,
     "_set_ledger_state($self, id, state)\n--\n\n"
     "Test-only hook: force the claim-ledger state of a claimed execution."},
    {"_exclusive_owner", exclusive_owner, METH_NOARGS,
     "_exclusive_owner($self)\n--\n\n"
     "Test-only hook: the claimed-execution id of the exclusive job in flight, or None."},
    {"_is_exclusive_active", is_exclusive_active, METH_NOARGS,
     "_is_exclusive_active($self)\n--\n\n"
     "Test-only hook: whether an exclusive job holds the worker."},
    {"_drop_in_flight_guard", types::with_keywords(drop_in_flight_guard), METH_VARARGS | METH_KEYWORDS,
     "_drop_in_flight_guard($self, id, panicking)\n--\n\n"
     "Test-only hook: mark a claimed execution in flight and end its guard,\n"
     "normally or by a forced failure."},
    {"_set_claim_in_progress", types::with_keywords(set_claim_in_progress), METH_VARARGS | METH_KEYWORDS,
     "_set_claim_in_progress($self, value)\n--\n\n"
     "Test-only hook: force the flag of a claim pass under way."},
};

}  // namespace

std::span<const PyMethodDef> drain_probe_methods() { return kDrainProbeMethods; }

}  // namespace tavrin::types
