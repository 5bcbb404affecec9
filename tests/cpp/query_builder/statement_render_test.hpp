// A table-driven check of the one statement an operation sends, per dialect,
// run against a RecordingConnection; each table's test file instantiates it
// with its own cases.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"

namespace tavrin::test_support {

struct RenderCase {
  std::string name;
  db::Backend backend;
  std::function<void(db::Connection&, const query_builder::TableConfig&)> run;
  std::string sql;
  std::size_t bound_values;
  // PostgreSQL inserts read the new id from a returned row.
  bool answers_id = false;
};

class StatementRenderTest : public ::testing::TestWithParam<RenderCase> {
 protected:
  // Short table names keep the expected texts readable: "jobs", "blocked", ...
  static query_builder::TableConfig short_names();
};

std::string render_case_name(const ::testing::TestParamInfo<RenderCase>& info);

}  // namespace tavrin::test_support
