// The slot of a supervised process: it takes on the queue-file entry that
// its slot falls into. Slots are counted from 0 across the entries of one
// role, each entry standing for `processes` slots (1 when absent).
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "client/client.hpp"
#include "client/client_options.hpp"
#include "client/queue_file_overlay.hpp"
#include "error/error.hpp"

namespace tavrin::client {
namespace {

struct SlotChoice {
  std::size_t entry = 0;
  std::size_t within = 0;
};

template <class Entry>
std::uint64_t weight_of(const Entry& entry) {
  return entry.processes.value_or(1);
}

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

template <class Entry>
std::uint64_t total_processes(const std::vector<Entry>& entries) {
  std::uint64_t total = 0;
  for (const Entry& entry : entries) total += weight_of(entry);
  return total;
}

// Every field the entry has replaces the context's, explicit settings included.
void lay_worker_entry(context::AppContext& ctx, const config::WorkerConfig& entry) {
  if (entry.threads) {
    if (*entry.threads == 0) throw TavrinError::invalid_argument("worker threads must be >= 1");
    ctx.settings.worker_threads = *entry.threads;
  }
  if (entry.polling_interval)
    lay_queue_file_duration(ctx.settings.worker_polling_interval, *entry.polling_interval, "worker_polling_interval",
                            "worker polling_interval");
  if (entry.queues) ctx.worker_queues = entry.queues;
  ctx.pin_worker_queue_to_override();
}

// Polling interval, batch size and maintenance interval given to the
// constructor stay; the maintenance switch has no explicit mark.
void lay_dispatcher_entry(context::AppContext& ctx, const config::DispatcherConfig& entry) {
  if (entry.polling_interval && !ctx.explicit_dispatcher_polling_interval) {
    lay_queue_file_duration(ctx.settings.dispatcher_polling_interval, *entry.polling_interval,
                            "dispatcher_polling_interval", "dispatcher polling_interval");
  }
  if (entry.batch_size && !ctx.explicit_dispatcher_batch_size) ctx.settings.dispatcher_batch_size = *entry.batch_size;
  if (entry.concurrency_maintenance_interval && !ctx.explicit_dispatcher_concurrency_maintenance_interval) {
    lay_queue_file_duration(ctx.settings.dispatcher_concurrency_maintenance_interval,
                            *entry.concurrency_maintenance_interval, "dispatcher_concurrency_maintenance_interval",
                            "dispatcher concurrency_maintenance_interval");
  }
  if (entry.concurrency_maintenance) ctx.dispatcher_concurrency_maintenance = *entry.concurrency_maintenance;
}

template <class Entry>
struct RoleEntries {
  const char* method;
  const char* processes;  // as the out-of-range message names them
  std::optional<std::vector<Entry>> config::QueueConfig::*entries;
  void (*lay_entry)(context::AppContext&, const Entry&);
};

const RoleEntries<config::WorkerConfig> kWorker{"apply_worker_config", "worker", &config::QueueConfig::workers,
                                         lay_worker_entry};
const RoleEntries<config::DispatcherConfig> kDispatcher{"apply_dispatcher_config", "dispatcher",
                                                 &config::QueueConfig::dispatchers, lay_dispatcher_entry};

struct SlotContext {
  std::unique_ptr<context::AppContext> ctx;
  ProcSlot slot;
};

// The entry of `role` that `slot` falls into, laid over a copy of `current`;
// nothing of the client changes here.
template <class Entry>
SlotContext context_for_slot(const ClientParts& current, const std::optional<std::string>& env, std::uint32_t slot,
                             const RoleEntries<Entry>& role) {
  // The section the constructor chose, not whatever TAVRIN_ENV says now.
  const std::optional<config::QueueConfig> file = reload_queue_file(env);
  const std::vector<Entry>* entries = file && (*file).*role.entries ? &*((*file).*role.entries) : nullptr;

  std::optional<SlotChoice> choice;
  if (entries) {
    choice = choose_entry(*entries, slot);
    if (!choice) {
      throw TavrinError::out_of_range(fmt::format("{}: slot {} out of range (have {} total {} processes across {} entries)",
                                                  role.method, slot, total_processes(*entries), role.processes,
                                                  entries->size()));
    }
  }

  std::unique_ptr<context::AppContext> ctx = current.ctx->fork_clone(current.ctx->shared_connection, current.runtime);
  if (choice) role.lay_entry(*ctx, (*entries)[choice->entry]);
  // A parent recorded with watch_parent_pid() stays recorded.
  ctx->parent_pid.store(current.ctx->parent_pid.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return {std::move(ctx), choice ? ProcSlot{choice->entry, choice->within} : ProcSlot{0, slot}};
}

}  // namespace

void Client::apply_slot(SlotRole role, std::uint32_t slot) {
  // The inherited context must be left alone, not replaced and released.
  ensure_not_inherited();
  const ClientParts current = parts();
  SlotContext next = role == SlotRole::Worker ? context_for_slot(current, queue_file_env_, slot, kWorker)
                                              : context_for_slot(current, queue_file_env_, slot, kDispatcher);
  static_cast<void>(install(current.runtime, std::move(next.ctx), owner_pid(), current.dashboard_io));
  std::lock_guard lock(*parts_mutex_);
  proc_slot_ = next.slot;
}

std::optional<ProcSlot> Client::proc_slot() const {
  std::lock_guard lock(*parts_mutex_);
  return proc_slot_;
}

}  // namespace tavrin::client
