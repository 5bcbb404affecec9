// Cutting lists of bound values into statements that stay within the
// backend's bound-value limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "db/connection.hpp"
#include "db/quote.hpp"

namespace tavrin::query_builder {

// How many items fit into one statement when each item binds `values_per_item` values.
constexpr std::size_t chunk_size(db::Backend backend, std::size_t values_per_item = 1) {
  return db::max_bind_values(backend) / values_per_item;
}

// Calls `fn(std::span<const T>)` on consecutive pieces of at most `size`
// items, in order; an empty list makes no call.
template <typename T, typename Fn>
void for_each_chunk(std::span<const T> items, std::size_t size, Fn&& fn) {
  for (std::size_t start = 0; start < items.size(); start += size) {
    fn(items.subspan(start, std::min(size, items.size() - start)));
  }
}

}  // namespace tavrin::query_builder
