// The whole job schema under a prefix of the test's own, on each backend, and
// dropped again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "query_builder/table_config.hpp"
#include "db/pool.hpp"
#include "support/test_databases.hpp"

namespace tavrin::test_support {

class JobTablesTest : public ::testing::TestWithParam<db::Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  db::Backend backend() const { return GetParam(); }
  db::PooledConnection conn() { return pool_->acquire(); }
  // A jobs row to hang executions on; returns its id.
  std::int64_t add_job(db::Connection& c, const std::string& class_name = "Job",
                       const std::string& queue_name = "default");

  std::shared_ptr<db::Pool> pool_;
  std::string prefix_;
  query_builder::TableConfig tables_;
};

inline std::string backend_label(const ::testing::TestParamInfo<db::Backend>& info) {
  return backend_param_name(info.param);
}

// MySQL's datetime keeps whole seconds.
db::Timestamp whole_seconds(db::Timestamp ts);

}  // namespace tavrin::test_support
