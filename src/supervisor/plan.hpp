// How many children of each role a supervisor forks, from the queue file.
#pragma once

#include <cstdint>
#include <optional>

#include "config/queue_config.hpp"

namespace tavrin::supervisor {

// Counts of the roles present; absent roles have no count.
struct SupervisionPlan {
  std::optional<std::uint64_t> worker;
  std::optional<std::uint64_t> dispatcher;
  bool scheduler = false;

  bool operator==(const SupervisionPlan&) const = default;
};

// Entries count their `processes`, 1 without it. No plan when neither the
// workers nor the dispatchers ask for more than one process: one process then
// runs every role. The scheduler takes part when a schedule file was found.
std::optional<SupervisionPlan> plan_from_queue_config(const config::QueueConfig& config, bool schedule_found);

// The plan of the queue file as it is now, in the section TAVRIN_ENV names
// (the client's own environment choice does not count); none when there is
// no usable file.
std::optional<SupervisionPlan> plan_from_queue_file(bool schedule_found);

}  // namespace tavrin::supervisor
