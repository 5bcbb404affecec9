/*
 * Builds the heartbeat's metadata JSON from the quiet flag, a recycle reason, the resident size
 * and the cached revision. The role and worker variants fill in the arguments. The document's
 * object keeps its keys sorted, so dump writes them in byte order.
 */
#include "process/metadata.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "process/host.hpp"

namespace tavrin::process {

std::optional<std::string> build_runtime_metadata_with_memory(bool quiet,
                                                              const std::optional<std::string>& recycle_reason,
                                                              std::optional<std::uint64_t> rss_bytes) {
  const auto& revision = process_revision();
  // The revision alone is enough to produce a document, so roles get one whenever it is known.
  if (!quiet && !recycle_reason && !rss_bytes && !revision) return std::nullopt;
  nlohmann::json doc = nlohmann::json::object();
  if (quiet) doc["quiet"] = true;
  if (recycle_reason) doc["recycle_reason"] = *recycle_reason;
  if (revision) doc["revision"] = *revision;
  if (rss_bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Rounds up to whole MiB: 1 byte gives 1, and 1048576 bytes gives 1. Values within one MiB of
    // the maximum saturate instead of overflowing.
    const std::uint64_t rounded = *rss_bytes > max - (kMiB - 1) ? max : *rss_bytes + (kMiB - 1);
    doc["rss_bytes"] = *rss_bytes;
    doc["rss_mb"] = rounded / kMiB;
  }
  return doc.dump();
}

std::optional<std::string> role_metadata() { return build_runtime_metadata_with_memory(false, std::nullopt, std::nullopt); }

std::optional<std::string> worker_metadata(bool quiet, bool recycle_requested, std::optional<std::uint64_t> rss_bytes) {
  // Only a requested recycle sets a reason, and the only reason written is "rss_limit".
  const std::optional<std::string> reason = recycle_requested ? std::optional<std::string>("rss_limit") : std::nullopt;
  return build_runtime_metadata_with_memory(quiet, reason, rss_bytes);
}

}  // namespace tavrin::process
