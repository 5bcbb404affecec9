// What a notification listener is given: taken from the context and checked
// once, so that the loop trusts every value.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "context/app_context.hpp"
#include "database_url/database_url.hpp"

namespace tavrin::notify {

inline constexpr std::size_t kPayloadCapacity = 200;

struct ListenerConfig {
  std::string channel;  // "{app_name}_jobs"
  database_url::DatabaseUrl url;
  std::size_t payload_capacity = kPayloadCapacity;
  std::uint32_t max_failures = 5;  // over the listener's whole life
  std::chrono::seconds first_backoff{2};

  // Throws TavrinError (Unsupported) when the database is not PostgreSQL.
  static ListenerConfig from_context(const context::AppContext& context);

  // Throws TavrinError (Unsupported or Config) on a value the listener cannot work with.
  void check() const;

  // The wait after the `failures`-th failure (from 1): the first backoff, doubled for each one after it.
  std::chrono::seconds backoff_after(std::uint32_t failures) const {
    return first_backoff * (1 << (std::max(failures, 1u) - 1));
  }
};

}  // namespace tavrin::notify
