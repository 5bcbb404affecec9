/*
 * Per-test table setup and teardown. SetUp opens a pool for the parameter's backend, picks a fresh
 * prefix and builds the whole schema under it, and TearDown drops every table with that prefix.
 */
#include "support/job_tables_fixture.hpp"

#include "query_builder/jobs.hpp"
#include "schema_builder/setup.hpp"

namespace tavrin::test_support {

void JobTablesTest::SetUp() {
  pool_ = test_pool(GetParam());
  prefix_ = unique_prefix();
  tables_ = query_builder::TableConfig::with_prefix(prefix_);
  auto c = conn();
  schema_builder::setup_database(*c, tables_);
}

void JobTablesTest::TearDown() {
  // If SetUp failed before the pool existed, there is nothing to connect to or drop.
  if (!pool_) return;
  auto c = conn();
  drop_tables_with_prefix(*c, prefix_);
}

std::int64_t JobTablesTest::add_job(db::Connection& c, const std::string& class_name,
                                    const std::string& queue_name) {
  query_builder::jobs::NewJob job;
  job.queue_name = queue_name;
  job.class_name = class_name;
  return query_builder::jobs::insert(c, tables_, job, db::now_utc());
}

db::Timestamp whole_seconds(db::Timestamp ts) { return std::chrono::floor<std::chrono::seconds>(ts); }

}  // namespace tavrin::test_support
