/*
 * Runs each RenderCase's operation against a RecordingConnection, using short table names. It then
 * checks that exactly one statement was sent, with the expected SQL text and number of bound
 * values.
 */
#include "query_builder/statement_render_test.hpp"

#include "query_builder/recording_connection.hpp"

namespace tavrin::test_support {

query_builder::TableConfig StatementRenderTest::short_names() {
  query_builder::TableConfig t;
  t.jobs = "jobs";
  t.blocked_executions = "blocked";
  t.scheduled_executions = "scheduled";
  t.failed_executions = "failed";
  t.processes = "processes";
  t.pauses = "pauses";
  return t;
}

std::string render_case_name(const ::testing::TestParamInfo<RenderCase>& info) { return info.param.name; }

TEST_P(StatementRenderTest, SendsOneStatementInTheDialect) {
  const RenderCase& c = GetParam();
  RecordingConnection conn(c.backend);
  // The answer is queued before the run, so the insert finds a row carrying id 1.
  if (c.answers_id) conn.answer({make_row({{"id", std::int64_t{1}}})});
  c.run(conn, short_names());
  // ASSERT stops the test before the index [0] below is read when nothing was recorded.
  ASSERT_EQ(conn.statements().size(), 1u);
  EXPECT_EQ(conn.statements()[0].sql, c.sql);
  EXPECT_EQ(conn.statements()[0].params.size(), c.bound_values);
}

}  // namespace tavrin::test_support
