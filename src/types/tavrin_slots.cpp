// apply_worker_config(slot) and apply_dispatcher_config(slot): a supervised
// child takes on the queue-file entry that its slot falls into. Slots are
// counted from 0 across the entries of one role, each entry standing for
// `processes` slots (1 when absent).
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "types/support/python_class_support.hpp"
#include "types/client_options.hpp"
#include "types/integer_argument.hpp"
#include "types/queue_file_overlay.hpp"
#include "types/tavrin_client.hpp"
#include "types/tavrin_methods.hpp"
#include "types/support/python_exception.hpp"

namespace tavrin::types {
namespace {

// Where a slot falls: `entry` indexes the role's entry list and `within` counts from 0 among the
// slots that entry stands for.
struct SlotChoice {
  std::size_t entry = 0;
  std::size_t within = 0;
};

// An entry whose `processes` is 0 has no slots, so choose_entry passes over it.
template <class Entry>
std::uint64_t weight_of(const Entry& entry) {
  return entry.processes.value_or(1);
}

// Walks the entries, keeping `start` as the first slot of the current one. Example: processes {2,
// absent, 3} give slots 0–1 to entry 0 (within 0–1), slot 2 to entry 1 (within 0), slots 3–5 to
// entry 2 (within 0–2); slot 6 gives nothing.
template <class Entry>
std::optional<SlotChoice> choose_entry(const std::vector<Entry>& entries, std::uint32_t slot) {
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t weight = weight_of(entries[i]);
    if (slot < start + weight) return SlotChoice{i, static_cast<std::size_t>(slot - start)};
    start += weight;
  }
  return std::nullopt;
}

// Only feeds the out-of-range message; it counts slots the same way choose_entry does.
template <class Entry>
std::uint64_t total_processes(const std::vector<Entry>& entries) {
  std::uint64_t total = 0;
  for (const Entry& entry : entries) total += weight_of(entry);
  return total;
}

// Every field the entry has replaces the context's, explicit settings included.
void lay_worker_entry(context::AppContext& ctx, const config::WorkerConfig& entry) {
  if (entry.threads) {
    // Thrown while the context is still the unplaced clone from apply_slot, so the client keeps
    // its old context.
    if (*entry.threads == 0) throw pybind11::value_error("worker threads must be >= 1");
    ctx.settings.worker_threads = *entry.threads;
  }
  if (entry.polling_interval)
    ctx.settings.worker_polling_interval = secs_to_duration(*entry.polling_interval, "worker polling_interval");
  if (entry.queues) ctx.worker_queues = entry.queues;
  // Called whether or not the entry names queues.
  ctx.pin_worker_queue_to_override();
}

// Polling interval, batch size and maintenance interval given to the
// constructor stay; the maintenance switch has no explicit mark.
void lay_dispatcher_entry(context::AppContext& ctx, const config::DispatcherConfig& entry) {
  // The explicit_* marks stand for values given to the constructor; without a mark the file's
  // value wins.
  if (entry.polling_interval && !ctx.explicit_dispatcher_polling_interval) {
    ctx.settings.dispatcher_polling_interval =
        secs_to_duration(*entry.polling_interval, "dispatcher polling_interval");
  }
  if (entry.batch_size && !ctx.explicit_dispatcher_batch_size) ctx.settings.dispatcher_batch_size = *entry.batch_size;
  if (entry.concurrency_maintenance_interval && !ctx.explicit_dispatcher_concurrency_maintenance_interval) {
    ctx.settings.dispatcher_concurrency_maintenance_interval =
        secs_to_duration(*entry.concurrency_maintenance_interval, "dispatcher concurrency_maintenance_interval");
  }
  // With no explicit mark to check, a value in the entry always replaces the context's.
  if (entry.concurrency_maintenance) ctx.dispatcher_concurrency_maintenance = *entry.concurrency_maintenance;
}

// What differs between the two roles: the method name and the process word for the error message,
// the entry list it reads from QueueConfig, and how one entry is laid onto a context.
template <class Entry>
struct Role {
  const char* method;
  const char* processes;  // as the out-of-range message names them
  // Member pointer to the role's optional list in a QueueConfig.
  std::optional<std::vector<Entry>> config::QueueConfig::*entries;
  void (*lay_entry)(context::AppContext&, const Entry&);
};

const Role<config::WorkerConfig> kWorker{"apply_worker_config", "worker", &config::QueueConfig::workers,
                                         lay_worker_entry};
const Role<config::DispatcherConfig> kDispatcher{"apply_dispatcher_config", "dispatcher",
                                                 &config::QueueConfig::dispatchers, lay_dispatcher_entry};

// Nothing of the client changes until the new context is complete.
template <class Entry>
void apply_slot(PyTavrin& client, std::uint32_t slot, const Role<Entry>& role) {
  // The section the constructor chose, not whatever TAVRIN_ENV says now.
  const std::optional<config::QueueConfig> file = reload_queue_file(client.queue_file_env);
  // Null when there is no queue file, or the section has no list for this role; then no entry is
  // chosen.
  const std::vector<Entry>* entries = file && (*file).*role.entries ? &*((*file).*role.entries) : nullptr;

  std::optional<SlotChoice> choice;
  if (entries) {
    choice = choose_entry(*entries, slot);
    // Example message: "apply_worker_config: slot 6 out of range (have 6 total worker processes
    // across 3 entries)".
    if (!choice) {
      types::raise_python_error(
          PyExc_IndexError, fmt::format("{}: slot {} out of range (have {} total {} processes across {} entries)",
                                        role.method, slot, total_processes(*entries), role.processes,
                                        entries->size()));
    }
  }

  // The clone keeps the current pool and runtime. It is changed in place of the live context, so a
  // throw from lay_entry leaves the client as it was.
  std::shared_ptr<context::AppContext> ctx = client.ctx->fork_clone(client.ctx->shared_connection, client.runtime);
  if (choice) role.lay_entry(*ctx, (*entries)[choice->entry]);
  // Without an entry list, the slot is recorded as position `slot` of entry 0.
  ctx->proc_slot = choice ? std::pair{choice->entry, choice->within} : std::pair<std::size_t, std::size_t>{0, slot};
  client.rebuild_wrappers_with_ctx(std::move(ctx));
}

// Templated on a reference to a Role constant, so each role gets its own plain function to put in
// the method table.
template <const auto& role>
PyObject* apply_config(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"slot_index", nullptr};
  PyObject* slot = nullptr;
  // "O" accepts any object; bounded_int_argument then checks the type and the range.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(keywords), &slot)) return nullptr;
  return types::guarded([&] {
    // The bounds are those of uint32_t, so the cast cannot truncate.
    const auto slot_index =
        static_cast<std::uint32_t>(bounded_int_argument(slot, "slot_index", 0, std::numeric_limits<std::uint32_t>::max()));
    PyTavrin& client = client_of(self);
    // The inherited context must be left alone, not replaced and released.
    client.ensure_not_inherited();
    apply_slot(client, slot_index, role);
    Py_RETURN_NONE;
  });
}

const PyMethodDef kMethods[] = {
    {"apply_worker_config", types::with_keywords(apply_config<kWorker>), METH_VARARGS | METH_KEYWORDS,
     "apply_worker_config($self, slot_index)\n--\n\n"},
    {"apply_dispatcher_config", types::with_keywords(apply_config<kDispatcher>), METH_VARARGS | METH_KEYWORDS,
     "apply_dispatcher_config($self, slot_index)\n--\n\n"},
};

}  // namespace

// A parent_pid of 0 means none is recorded; any other value is carried into the new context before
// it is installed.
void PyTavrin::rebuild_wrappers_with_ctx(std::shared_ptr<context::AppContext> new_ctx) {
  if (const std::uint32_t parent = ctx->parent_pid.load(std::memory_order_relaxed); parent != 0)
    new_ctx->parent_pid.store(parent, std::memory_order_relaxed);
  install_context(std::move(new_ctx));
}

std::span<const PyMethodDef> slot_methods() { return kMethods; }

}  // namespace tavrin::types
