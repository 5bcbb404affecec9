// The job tables of one test and a context over them, for the operator's calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "support/job_tables_fixture.hpp"

namespace tavrin::admin {

class AdminTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override;

  // `count` jobs in few statements; returns their ids.
  std::vector<std::int64_t> add_jobs(std::size_t count, const std::string& class_name = "Job",
                                     const std::string& queue_name = "default");
  // One more than one statement may bind on this backend.
  std::size_t past_bind_limit() const;
  // The rows of `table` (a name of tables_).
  std::int64_t count(const std::string& table);
  // A context whose tables do not exist, so every statement fails.
  std::shared_ptr<context::AppContext> context_without_tables();

  std::shared_ptr<context::AppContext> ctx_;
};

// The message of the TavrinError that `call` throws; a test failure when it throws none.
std::string failure_of(const std::function<void()>& call);

}  // namespace tavrin::admin
