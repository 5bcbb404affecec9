// Which rate-limit bucket a job counts in. The class's own `rate_limit_key`
// method decides, which only the binding can call: it installs the
// computation when the module loads. Until then (and in native tests) every
// job counts in its class's bucket.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/runnable.hpp"

namespace tavrin::transitions {

struct BucketQuery {
  const context::Runnable* runnable;
  const std::optional<std::string>* arguments;  // the jobs row's arguments document
};

// One bucket per query, in order. Called between a claim's transactions,
// with no pooled connection and no native lock held, once for all the jobs a
// transaction left for it, so the interpreter lock is taken once for them.
// Throws TavrinError when a class cannot be asked.
using BucketFunction = std::function<std::vector<std::string>(std::span<const BucketQuery>)>;

// Process-wide; an empty function restores the class-name buckets.
void install_bucket_function(BucketFunction function);

std::vector<std::string> rate_limit_buckets(std::span<const BucketQuery> queries);

}  // namespace tavrin::transitions
