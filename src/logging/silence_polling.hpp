// Hides the database layer's events and spans inside a "polling" span, so the
// worker's and dispatcher's frequent polling passes do not flood the log.
#pragma once

#include <atomic>
#include <string_view>

namespace tavrin::logging {

// Process-wide switch, on from the start; every application context sets it.
inline std::atomic<bool> SILENCE_POLLING{true};

// Targets of the database layer start with this text (plain text prefix).
inline constexpr std::string_view kSilencedTargetPrefix = "tavrin::db";

struct SilencePollingFilter {
  // False when an event or span of `target` is to be hidden on the calling
  // thread now; decided afresh on every call.
  static bool enabled(std::string_view target) noexcept;
};

}  // namespace tavrin::logging
