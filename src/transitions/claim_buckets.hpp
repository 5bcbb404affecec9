// The rate-limit buckets of the jobs one claim meets. A class's
// `rate_limit_key` is Python code, which may itself wait for a pooled
// connection: it never runs while the claim's transaction holds one. The
// transaction notes the jobs whose bucket it does not know and leaves them
// ready; the claimer computes their buckets with no connection held and
// claims again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "context/runnable.hpp"

namespace tavrin::transitions {

class ClaimBuckets {
 public:
  const std::string* find(std::int64_t job_id) const;
  void know(std::int64_t job_id, std::string bucket);

  // Noted by a transaction; forgotten when it starts over (a retry).
  void want(std::int64_t job_id, std::shared_ptr<const context::Runnable> runnable,
            std::optional<std::string> arguments);
  void forget_wanted() { wanted_.clear(); }
  bool wanting() const { return !wanted_.empty(); }

  // The wanted buckets, in one call of rate_limit_buckets(); call it with no
  // pooled connection held. Throws TavrinError "rate-limit: {reason}".
  void compute();

 private:
  struct Wanted {
    std::int64_t job_id;
    std::shared_ptr<const context::Runnable> runnable;
    std::optional<std::string> arguments;
  };

  std::unordered_map<std::int64_t, std::string> known_;
  std::vector<Wanted> wanted_;
};

}  // namespace tavrin::transitions
