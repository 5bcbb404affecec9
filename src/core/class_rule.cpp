/*
 * Builds a job class's concurrency rule from the runnable registry, read through its read
 * accessor. The rule starts from the settings' concurrency period. A registered class's duration
 * replaces that period and also sets slot_expiry.
 */
#include "core/class_rule.hpp"

#include <chrono>
#include <cstdint>

#include "core/concurrency_duration.hpp"

namespace tavrin::core {

ConcurrencyRule class_rule(const context::AppContext& ctx, std::string_view class_name) {
  return ctx.runnables->read([&](const auto& registry) {
    ConcurrencyRule rule;
    rule.block_period = concurrency_duration(ctx.settings);
    if (auto it = registry.find(class_name); it != registry.end()) {
      rule.limit = it->second->concurrency_limit.value_or(1);
      rule.on_conflict = it->second->concurrency_on_conflict;
      if (const auto seconds = it->second->concurrency_duration) {
        rule.slot_expiry = std::chrono::seconds(*seconds);
        rule.block_period = Duration::seconds(static_cast<std::uint64_t>(*seconds));
      }
    }
    return rule;
  });
}

}  // namespace tavrin::core
