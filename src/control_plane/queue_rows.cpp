/*
 * Builds one QueueInfo row per name in `known`, in that order, by looking each name up in the
 * three figures the caller has already read. A name missing from a lookup keeps its default: zero
 * jobs, "active", and no limit. Ready counts and limits for names outside `known` never appear.
 */
#include "control_plane/queue_rows.hpp"

#include <unordered_set>

namespace tavrin::control_plane {

std::vector<models::QueueInfo> queue_rows(const std::vector<std::string>& known,
                                          const std::unordered_map<std::string, std::int64_t>& ready_counts,
                                          const std::vector<std::string>& paused,
                                          const std::map<std::string, std::int32_t>& limits) {
  // A hash set turns each paused check into one lookup rather than a scan of the list.
  const std::unordered_set<std::string> paused_names(paused.begin(), paused.end());
  std::vector<models::QueueInfo> rows;
  rows.reserve(known.size());
  for (const std::string& name : known) {
    models::QueueInfo info{name, models::queue_slug(name), 0, "active", std::nullopt};
    if (const auto it = ready_counts.find(name); it != ready_counts.end()) info.jobs_count = it->second;
    if (paused_names.contains(name)) info.status = "paused";
    if (const auto it = limits.find(name); it != limits.end()) info.concurrency_limit = it->second;
    rows.push_back(std::move(info));
  }
  return rows;
}

}  // namespace tavrin::control_plane
