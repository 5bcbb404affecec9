/*
 * Fills a listener config from the context's app name and database URL and validates it, so that a
 * bad database kind or limit throws before any task starts. from_context leaves the capacity,
 * failure limit and backoff at their defaults.
 */
#include "notify/listener_config.hpp"

#include <fmt/format.h>

#include "error/error.hpp"
#include "notify/sender.hpp"

namespace tavrin::notify {
namespace {

// Keeps the doubled backoffs far from overflowing.
constexpr std::uint32_t kFailureLimit = 16;

}  // namespace

ListenerConfig ListenerConfig::from_context(const context::AppContext& context) {
  ListenerConfig config{.channel = channel_name(context.app_name), .url = context.database_url};
  config.check();
  return config;
}

void ListenerConfig::check() const {
  if (url.kind() != database_url::DatabaseKind::PostgreSql)
    throw TavrinError::unsupported("LISTEN/NOTIFY is only supported on PostgreSQL");
  if (payload_capacity == 0) throw TavrinError::config("the listener's payload capacity must be at least 1");
  // backoff_after is called only with a count below the limit, so at a limit of 16 the shift is at
  // most 14.
  if (max_failures == 0 || max_failures > kFailureLimit)
    throw TavrinError::config(fmt::format("the listener's failure limit must be within 1..{}", kFailureLimit));
  // A zero backoff would make every doubled wait zero, so retries would follow at once.
  if (first_backoff <= std::chrono::seconds::zero())
    throw TavrinError::config("the listener's first backoff must be positive");
}

}  // namespace tavrin::notify
