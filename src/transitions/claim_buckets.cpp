/*
 * Keeps two pieces of state: a map from job id to its known bucket, and a list of jobs still
 * waiting for one. compute() sends every waiting job to rate_limit_buckets in one call, pairs each
 * result with its job by position, moves the results into the map and empties the list.
 */
#include "transitions/claim_buckets.hpp"

#include <fmt/format.h>

#include "error/error.hpp"
#include "transitions/rate_limit_bucket.hpp"

namespace tavrin::transitions {

const std::string* ClaimBuckets::find(std::int64_t job_id) const {
  const auto found = known_.find(job_id);
  return found == known_.end() ? nullptr : &found->second;
}

void ClaimBuckets::know(std::int64_t job_id, std::string bucket) { known_.insert_or_assign(job_id, std::move(bucket)); }

void ClaimBuckets::want(std::int64_t job_id, std::shared_ptr<const context::Runnable> runnable,
                        std::optional<std::string> arguments) {
  wanted_.push_back({job_id, std::move(runnable), std::move(arguments)});
}

void ClaimBuckets::compute() {
  std::vector<BucketQuery> queries;
  queries.reserve(wanted_.size());
  // These queries point into wanted_, so wanted_ must not change until rate_limit_buckets returns.
  for (const Wanted& wanted : wanted_) queries.push_back({wanted.runnable.get(), &wanted.arguments});
  std::vector<std::string> buckets;
  try {
    buckets = rate_limit_buckets(queries);
  } catch (const TavrinError& e) {
    throw TavrinError::body_failure(fmt::format("rate-limit: {}", e.message()));
  }
  // Results pair with jobs only by index, so a wrong count throws before anything is stored, and
  // wanted_ is left as it was.
  if (buckets.size() != wanted_.size()) throw TavrinError::body_failure("rate-limit: bucket count mismatch");
  for (std::size_t i = 0; i < wanted_.size(); ++i) know(wanted_[i].job_id, std::move(buckets[i]));
  wanted_.clear();
}

}  // namespace tavrin::transitions
