// The metadata document a heartbeat writes into the process row: compact JSON
// with its keys in byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::process {

// Keys "quiet" (only when true), "recycle_reason", "revision" (when known),
// "rss_bytes" and "rss_mb" (rounded up). None when there is nothing to say.
std::optional<std::string> build_runtime_metadata_with_memory(bool quiet,
                                                              const std::optional<std::string>& recycle_reason,
                                                              std::optional<std::uint64_t> rss_bytes);

// The dispatcher's and the scheduler's document: the revision alone.
std::optional<std::string> role_metadata();

// The worker's document: its quiet state, a requested memory recycle (reason
// "rss_limit") and its resident size.
std::optional<std::string> worker_metadata(bool quiet, bool recycle_requested, std::optional<std::uint64_t> rss_bytes);

}  // namespace tavrin::process
