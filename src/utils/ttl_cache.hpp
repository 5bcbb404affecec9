// A small in-memory cache whose entries live a fixed time after they were
// stored, with one load per key at a time: callers that ask for a key while
// it is loading wait for that load and share its outcome, value or exception.
// A failed load stores nothing. Reading an entry does not extend it.
//
// Loads run on the calling thread; thread-safe. The clock is injected so that
// tests can move time on.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

namespace tavrin::utils {

template <class Key, class Value>
class TtlCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TtlCache(std::chrono::steady_clock::duration ttl, Clock now = &std::chrono::steady_clock::now)
      : ttl_(ttl), now_(std::move(now)) {}

  // The live value of `key`, else what `load` returns, then stored.
  Value get_or_load(const Key& key, const std::function<Value()>& load) {
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[key];
    if (entry.value && now_() - entry.stored_at < ttl_) return *entry.value;
    if (entry.loading.valid()) {
      const std::shared_future<Value> running = entry.loading;
      lock.unlock();
      return running.get();
    }
    std::promise<Value> outcome;
    entry.loading = outcome.get_future().share();
    lock.unlock();
    try {
      Value value = load();
      lock.lock();
      Entry& stored = entries_[key];
      stored.value = value;
      stored.stored_at = now_();
      stored.loading = {};
      lock.unlock();
      outcome.set_value(value);
      return value;
    } catch (...) {
      lock.lock();
      Entry& failed = entries_[key];
      failed.loading = {};
      failed.value.reset();
      lock.unlock();
      outcome.set_exception(std::current_exception());
      throw;
    }
  }

  // Entries stored and not yet expired.
  std::size_t live_count() const {
    std::lock_guard lock(mutex_);
    std::size_t live = 0;
    for (const auto& [key, entry] : entries_)
      if (entry.value && now_() - entry.stored_at < ttl_) ++live;
    return live;
  }

 private:
  struct Entry {
    std::optional<Value> value;
    std::chrono::steady_clock::time_point stored_at;
    std::shared_future<Value> loading;  // valid while a load runs
  };

  const std::chrono::steady_clock::duration ttl_;
  const Clock now_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

}  // namespace tavrin::utils
