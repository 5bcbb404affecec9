// Job tables and a context over them, with the writes and reads the claim
// tests set up and check their cases by.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "logging/capture.hpp"
#include "support/job_tables_fixture.hpp"
#include "transitions/exclusive_owner.hpp"

namespace tavrin::test_support {

// A job the claim tests add; its key is its concurrency key.
struct TestJob {
  std::string queue = "default";
  std::int32_t priority = 0;
  std::string class_name = "Job";
  std::optional<std::string> key = std::nullopt;
};

class ClaimTest : public JobTablesTest {
 protected:
  void SetUp() override;

  // A jobs row with a ready execution; returns the job id.
  std::int64_t add_ready(const TestJob& job);
  // A jobs row with a blocked execution of its key; returns the job id.
  std::int64_t add_blocked(const TestJob& job);
  // A claimed execution of a new job; returns the claim's id.
  std::int64_t add_claimed(const TestJob& job, std::optional<std::int64_t> process_id = std::nullopt);
  void register_class(const std::string& name, std::optional<std::int32_t> limit = std::nullopt,
                      std::optional<std::int32_t> duration = std::nullopt, bool exclusive = false);
  void pause(const std::string& queue);

  std::int64_t count(const std::string& table);
  // Job ids with a row in `table`, ascending.
  std::vector<std::int64_t> job_ids_in(const std::string& table);
  bool has_row(const std::string& table, std::int64_t job_id);
  std::optional<std::int64_t> semaphore_value(const std::string& key);
  void set_semaphore(const std::string& key, std::int64_t value);
  std::string ph(std::size_t index) const;

  std::shared_ptr<context::AppContext> ctx_;
  // The slot a worker would own; the exclusive sieve writes it.
  transitions::ExclusiveOwner exclusive_owner_;
};

// Whether a captured line contains `text`.
bool logged(const logging::LogCapture& capture, std::string_view text);

}  // namespace tavrin::test_support
