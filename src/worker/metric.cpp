/*
 * Formats a Metric as text, rendering both of its durations through duration_text.
 */
#include "worker/metric.hpp"

#include <fmt/format.h>

#include "utils/duration_text.hpp"

namespace tavrin::worker {
namespace {

std::string text_of(std::chrono::nanoseconds value) {
  // Negative values become zero before the count is split into whole seconds and remaining
  // nanoseconds. For example, 1'500'000'000 ns becomes {1, 500'000'000}.
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(value.count(), 0));
  return duration_text(Duration{count / 1'000'000'000, static_cast<std::uint32_t>(count % 1'000'000'000)});
}

}  // namespace

std::string Metric::repr() const {
  return fmt::format("Metric(id={}, success={}, duration={}, delay={})", id, success, text_of(duration),
                     text_of(delay));
}

}  // namespace tavrin::worker
