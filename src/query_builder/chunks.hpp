// Cutting lists of bound values into statements that stay within the
// backend's bound-value limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "db/connection.hpp"
#include "db/quote.hpp"

namespace tavrin::query_builder {

// How many items fit into one statement when each item binds `values_per_item` values.
constexpr std::size_t chunk_size(db::Backend backend, std::size_t values_per_item = 1) {
  return db::max_bind_values(backend) / values_per_item;
}

// Calls `fn(std::span<const T>)` on consecutive pieces of at most `max_items`
// items, in order; an empty list makes no call. A piece also ends before its
// items' `size_of` would pass `max_bytes` (it holds at least one item), so one
// statement stays within the server's packet limit (MySQL drops the
// connection of a larger packet).
template <typename T, typename SizeOf, typename Fn>
void for_each_chunk_within(std::span<const T> items, std::size_t max_items, std::size_t max_bytes,
                           SizeOf&& size_of, Fn&& fn) {
  std::size_t start = 0;
  while (start < items.size()) {
    std::size_t end = start;
    std::size_t bytes = 0;
    while (end < items.size() && end - start < max_items) {
      const std::size_t item_bytes = size_of(items[end]);
      if (end > start && bytes + item_bytes > max_bytes) break;
      bytes += item_bytes;
      ++end;
    }
    fn(items.subspan(start, end - start));
    start = end;
  }
}

template <typename T, typename Fn>
void for_each_chunk(std::span<const T> items, std::size_t size, Fn&& fn) {
  for_each_chunk_within(items, size, SIZE_MAX, [](const T&) { return std::size_t{0}; }, std::forward<Fn>(fn));
}

// What one multi-row statement may carry in bound text: half of the smallest
// packet limit MySQL servers ship with (4 MiB), leaving room for the protocol.
inline constexpr std::size_t kMaxStatementBytes = 2u << 20;

}  // namespace tavrin::query_builder
