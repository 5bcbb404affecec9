// A log call site: its level, target and line, and its cached filter decision.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "logging/level.hpp"

namespace tavrin::logging {

namespace detail {
// Bumped whenever the level filter is replaced, which invalidates every cached decision.
inline std::atomic<std::uint64_t> filter_generation{1};
}  // namespace detail

class Callsite {
 public:
  // `target` is a string literal; call sites are statics of the logging macros.
  constexpr Callsite(Level level, std::string_view target, std::uint32_t line) noexcept
      : level_(level), target_(target), line_(line) {}

  Level level() const noexcept { return level_; }
  std::string_view target() const noexcept { return target_; }
  std::uint32_t line() const noexcept { return line_; }

  // The level filter's decision, recomputed only after the filter changed.
  bool enabled() const noexcept {
    const auto cached = cache_.load(std::memory_order_acquire);
    if ((cached >> 1) == detail::filter_generation.load(std::memory_order_acquire)) return (cached & 1u) != 0;
    return refresh();
  }

 private:
  bool refresh() const noexcept;

  Level level_;
  std::string_view target_;
  std::uint32_t line_;
  // (generation << 1) | decision; generation 0 never occurs, so the initial value is stale.
  mutable std::atomic<std::uint64_t> cache_{0};
};

}  // namespace tavrin::logging
