#include "logging/silence_polling.hpp"

#include "logging/span.hpp"

namespace tavrin::logging {

bool SilencePollingFilter::enabled(std::string_view target) noexcept {
  if (!SILENCE_POLLING.load(std::memory_order_relaxed)) return true;
  if (!target.starts_with(kSilencedTargetPrefix)) return true;
  // Spans this filter hid were never created, so the chain holds visible ones only.
  for (const SpanNode* span = current_span(); span; span = span->parent.get()) {
    if (span->name == "polling") return false;
  }
  return true;
}

}  // namespace tavrin::logging
