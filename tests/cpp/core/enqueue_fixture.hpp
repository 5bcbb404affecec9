// Job tables, an application context and an enqueue engine over them, with
// the reads the enqueue tests check their results by.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "core/job_destination.hpp"
#include "core/job_record.hpp"
#include "core/prepared_job.hpp"
#include "core/tavrin.hpp"
#include "support/job_tables_fixture.hpp"

namespace tavrin::core::test {

class EnqueueTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A job due now (whole seconds: MySQL keeps no fraction) without a key.
  JobRecord record(const std::string& queue = "default") const;
  PreparedJob prepared(const std::string& queue = "default") const;

  // Rows of `table`; with a job id, only that job's.
  std::int64_t count(const std::string& table, std::optional<std::int64_t> job_id = std::nullopt);
  // Where the stored job waits, read from the execution tables and finished_at;
  // fails the test unless exactly one place holds it.
  JobDestination destination_of(std::int64_t job_id);
  std::optional<std::int64_t> semaphore_value(const std::string& key);
  // Takes `n` slots of `key` as earlier enqueues would have.
  void take_slots(const std::string& key, std::int32_t limit, int n);

  // Makes every insert into `table` of a row whose queue is "trap" fail.
  void trap_inserts(const std::string& table);

  std::shared_ptr<context::AppContext> ctx_;
  std::unique_ptr<Tavrin> tavrin_;

 private:
  bool trapped_ = false;
};

std::string placeholder(db::Backend backend, std::size_t index);

}  // namespace tavrin::core::test
