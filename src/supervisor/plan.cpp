/*
 * Turns the queue file's worker and dispatcher entries into per-role process counts and decides
 * whether a supervisor is needed at all.
 */
#include "supervisor/plan.hpp"

#include <vector>

#include "error/error.hpp"
#include "utils/env_text.hpp"

namespace tavrin::supervisor {
namespace {

template <class Entry>
std::uint64_t process_count(const std::optional<std::vector<Entry>>& entries) {
  std::uint64_t total = 0;
  if (entries) {
    // An entry without `processes` counts as 1. For example, entries with 3 and with none give 4.
    for (const Entry& entry : *entries) total += entry.processes.value_or(1);
  }
  return total;
}

std::optional<std::uint64_t> positive(std::uint64_t count) {
  return count > 0 ? std::optional(count) : std::nullopt;
}

}  // namespace

std::optional<SupervisionPlan> plan_from_queue_config(const config::QueueConfig& config, bool schedule_found) {
  const std::uint64_t workers = process_count(config.workers);
  const std::uint64_t dispatchers = process_count(config.dispatchers);
  // One worker and one dispatcher give no plan. Two workers and no dispatchers give worker 2 and
  // dispatcher none.
  if (workers <= 1 && dispatchers <= 1) return std::nullopt;
  return SupervisionPlan{positive(workers), positive(dispatchers), schedule_found};
}

std::optional<SupervisionPlan> plan_from_queue_file(bool schedule_found) {
  try {
    return plan_from_queue_config(config::QueueConfig::find(utils::env_text("TAVRIN_ENV")), schedule_found);
  } catch (const TavrinError&) {
    return std::nullopt;
  }
}

}  // namespace tavrin::supervisor
