/*
 * Holds one process-wide bucket function and answers bucket queries with it; when none is
 * installed, each query's bucket is its runnable's class name.
 */
#include "transitions/rate_limit_bucket.hpp"

#include <memory>
#include <mutex>

namespace tavrin::transitions {
namespace {

std::mutex& bucket_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const BucketFunction>& installed() {
  static std::shared_ptr<const BucketFunction> function;
  return function;
}

}  // namespace

void install_bucket_function(BucketFunction function) {
  // Built outside the lock; an empty function becomes null, which brings the class-name fallback
  // back.
  auto next = function ? std::make_shared<const BucketFunction>(std::move(function)) : nullptr;
  std::lock_guard lock(bucket_mutex());
  installed().swap(next);
}

std::vector<std::string> rate_limit_buckets(std::span<const BucketQuery> queries) {
  std::shared_ptr<const BucketFunction> function;
  {
    std::lock_guard lock(bucket_mutex());
    // Copying the shared pointer keeps the function alive while it runs without the lock, even if
    // another install swaps it out meanwhile.
    function = installed();
  }
  if (function) return (*function)(queries);
  std::vector<std::string> buckets;
  buckets.reserve(queries.size());
  for (const BucketQuery& query : queries) buckets.push_back(query.runnable->class_name);
  return buckets;
}

}  // namespace tavrin::transitions
