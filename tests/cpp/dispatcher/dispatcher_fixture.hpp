// Job tables and a context for the dispatcher's tests, with scheduled jobs
// written straight into the tables (an enqueue would route a due job at once).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context/conflicts.hpp"
#include "core/enqueue_fixture.hpp"
#include "db/value.hpp"
#include "support/test_context.hpp"

namespace tavrin::dispatcher::test {

class DispatcherTest : public core::test::EnqueueTest {
 protected:
  // A jobs row; returns its id.
  std::int64_t job_row(db::Connection& c, const std::string& class_name, const std::string& queue,
                       std::int32_t priority, std::optional<std::string> key,
                       std::optional<db::Timestamp> scheduled_at = std::nullopt);
  // A jobs row with its scheduled execution; returns the job id.
  std::int64_t scheduled_job(db::Timestamp scheduled_at, const std::string& queue = "default",
                             std::int32_t priority = 0, std::optional<std::string> key = std::nullopt,
                             const std::string& class_name = "TestJob");
  // A jobs row blocked on `key` until `expires_at`; returns the job id.
  std::int64_t blocked_job(const std::string& key, db::Timestamp expires_at, std::int32_t priority = 0,
                           const std::string& class_name = "TestJob", const std::string& queue = "default");
  void register_class(const std::string& name, std::optional<std::int32_t> limit,
                      std::optional<std::int32_t> duration, context::ConcurrencyConflict policy) {
    test_support::register_concurrency_class(*ctx_, name, limit, duration, policy);
  }
  // One promotion in a transaction of its own.
  std::set<std::string> promote(std::uint64_t batch_size, db::Timestamp now = db::now_utc());
  // Job ids of the ready rows, ascending.
  std::vector<std::int64_t> ready_job_ids();
  // Whole seconds ago, or from now when negative.
  static db::Timestamp seconds_ago(int seconds);
};

}  // namespace tavrin::dispatcher::test
