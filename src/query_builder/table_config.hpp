// The physical names of the eleven job tables.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavrin::query_builder {

// Built once with the application context and read-only after that. Names are
// stored as built; quoting them is the business of whoever writes SQL.
struct TableConfig {
  std::string jobs;
  std::string ready_executions;
  std::string claimed_executions;
  std::string scheduled_executions;
  std::string failed_executions;
  std::string blocked_executions;
  std::string recurring_executions;
  std::string recurring_tasks;
  std::string pauses;
  std::string processes;
  std::string semaphores;

  // The default set: "tavrin_jobs" and so on.
  TableConfig();

  // "{prefix}_jobs" and so on, after trimming trailing underscores from `prefix`.
  static TableConfig with_prefix(std::string_view prefix);

  // The eleven names, jobs first.
  std::array<std::string_view, 11> names() const;

  bool operator==(const TableConfig&) const = default;
};

}  // namespace tavrin::query_builder
