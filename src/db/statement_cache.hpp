// A bounded, least-recently-used map from SQL text to a prepared statement.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tavrin::db {

// Statements that bind more values than this are one-offs of their size (a
// batch, an id list): they are not kept prepared, which would hold server
// memory per size and, on MySQL, count against the server-wide statement limit.
inline constexpr std::size_t kMaxCachedBoundValues = 64;

template <typename Handle>
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 128;

  // The cached handle, promoted to most recently used; nullptr when absent.
  Handle* find(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->second;
  }

  // Inserts a handle; returns the evicted one, if any, for the caller to free.
  std::optional<Handle> insert(std::string sql, Handle handle) {
    entries_.emplace_front(std::move(sql), std::move(handle));
    index_.emplace(entries_.front().first, entries_.begin());
    if (entries_.size() <= kCapacity) return std::nullopt;
    auto last = std::prev(entries_.end());
    std::optional<Handle> evicted(std::move(last->second));
    index_.erase(last->first);
    entries_.erase(last);
    return evicted;
  }

  void erase(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return;
    auto entry = it->second;
    index_.erase(it);
    entries_.erase(entry);
  }

  template <typename F>
  void for_each(F&& f) {
    for (auto& e : entries_) f(e.second);
  }

  void clear() {
    index_.clear();
    entries_.clear();
  }

 private:
  using Entries = std::list<std::pair<std::string, Handle>>;
  Entries entries_;
  // Keys view the strings owned by `entries_`, whose nodes never move.
  std::unordered_map<std::string_view, typename Entries::iterator> index_;
};

}  // namespace tavrin::db
