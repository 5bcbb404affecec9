/*
 * Builds the short text forms of the queue file's records. Optional fields show as None or
 * Some(value), lists show only their length, and the database URL is never shown.
 */
#include "config/queue_config_repr.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <type_traits>

#include "utils/float_text.hpp"

namespace tavrin::config {

namespace {

template <typename T>
std::size_t count(const std::optional<std::vector<T>>& list) {
  // An absent list counts as 0, the same as an empty one, so the text cannot tell them apart.
  return list ? list->size() : 0;
}

template <typename T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "None";
  // Floating values go through float_debug_text instead of fmt's shortest form, which writes 1.0
  // as a plain 1.
  if constexpr (std::is_floating_point_v<T>) {
    return fmt::format("Some({})", utils::float_debug_text(*value));
  } else {
    return fmt::format("Some({})", *value);
  }
}

std::string queues_text(const std::optional<QueueSelector>& queues) {
  if (!queues) return "None";
  // A single selector prints its bare, unquoted text, a list prints its entries in brackets, and
  // All prints *.
  if (const auto* single = std::get_if<QueueSelector::Single>(&queues->value())) return single->text;
  if (const auto* list = std::get_if<QueueSelector::List>(&queues->value())) {
    return fmt::format("[{}]", fmt::join(list->entries, ", "));
  }
  return "*";
}

}  // namespace

std::string repr(const QueueConfig& config) {
  // A missing name prints as tavrin.
  return fmt::format("QueueConfig(name={}, database={}, workers={}, dispatchers={})", config.name.value_or("tavrin"),
                     config.database ? "configured" : "None", count(config.workers), count(config.dispatchers));
}

std::string repr(const WorkerConfig& worker) {
  return fmt::format("WorkerConfig(queues={}, threads={}, polling_interval={})", queues_text(worker.queues),
                     optional_text(worker.threads), optional_text(worker.polling_interval));
}

std::string repr(const DispatcherConfig& dispatcher) {
  return fmt::format("DispatcherConfig(polling_interval={}, batch_size={})", optional_text(dispatcher.polling_interval),
                     optional_text(dispatcher.batch_size));
}

std::string repr(const DatabaseConfig&) { return "DatabaseConfig(url='***')"; }

}  // namespace tavrin::config
