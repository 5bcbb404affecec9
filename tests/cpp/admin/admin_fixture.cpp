/*
 * Builds a context over the test's own job tables and gives tests bulk seeding of jobs and blocked
 * rows, row counts and the bind limit of the backend. start_release() and start_promotion() open a
 * transaction on a separate connection and leave it uncommitted after it has taken its rows, so
 * while_held() can run an operator call against it and check that the call waits. failure_of()
 * turns a thrown TavrinError into its message for prefix checks.
 */
#include "admin/admin_fixture.hpp"

#include "db/quote.hpp"
#include "dispatcher/promotion.hpp"
#include "error/error.hpp"
#include "query_builder/chunks.hpp"
#include "query_builder/jobs.hpp"
#include "support/test_context.hpp"
#include "transitions/release_next_blocked.hpp"

namespace tavrin::admin {

void AdminTest::SetUp() {
  JobTablesTest::SetUp();
  // Runs after the base SetUp because the context is built over pool_ and tables_, which that call
  // prepares.
  ctx_ = test_support::test_context(pool_, tables_);
}

std::vector<std::int64_t> AdminTest::add_jobs(std::size_t count, const std::string& class_name,
                                              const std::string& queue_name) {
  std::vector<query_builder::jobs::NewJob> jobs(count);
  for (std::size_t i = 0; i < count; ++i) {
    jobs[i].class_name = class_name;
    jobs[i].queue_name = queue_name;
    // Ids of the form prefix_-0, prefix_-1 and so on, unique within one test's tables.
    jobs[i].active_job_id = prefix_ + "-" + std::to_string(i);
  }
  auto c = conn();
  std::vector<std::int64_t> ids;
  ids.reserve(count);
  // The ids are collected in the order the insert returns its rows.
  for (const auto& row : query_builder::jobs::insert_all_returning(*c, tables_, jobs, db::now_utc()))
    ids.push_back(row.id);
  return ids;
}

void AdminTest::block_every_job() {
  const auto q = [&](const std::string& name) { return db::quote_ident(backend(), name); };
  // One INSERT ... SELECT covers every job row, with the same concurrency key and expires_at equal
  // to created_at.
  conn()->execute("INSERT INTO " + q(tables_.blocked_executions) +
                  " (job_id, queue_name, priority, concurrency_key, expires_at, created_at) SELECT id, queue_name, "
                  "priority, 'Job/1', created_at, created_at FROM " + q(tables_.jobs));
}

std::size_t AdminTest::past_bind_limit() const { return query_builder::chunk_size(backend()) + 1; }

std::int64_t AdminTest::count(const std::string& table) {
  return conn()->query_one("SELECT COUNT(*) AS n FROM " + db::quote_ident(backend(), table))->get_i64("n");
}

std::unique_ptr<HeldTransaction> AdminTest::start_release(const std::string& key) {
  auto held = std::make_unique<HeldTransaction>(conn());
  // Checks that the transaction really took a row; otherwise while_held() would have nothing to
  // wait behind.
  EXPECT_TRUE(transitions::release_next_blocked_job(*ctx_, *held->conn, key, 1, db::now_utc()));
  return held;
}

std::unique_ptr<HeldTransaction> AdminTest::start_promotion(db::Timestamp now) {
  auto held = std::make_unique<HeldTransaction>(conn());
  // A non-empty promotion means the held transaction holds the promoted rows.
  EXPECT_FALSE(dispatcher::dispatch_scheduled_jobs(*held->conn, *ctx_, 100, now).empty());
  return held;
}

std::shared_ptr<context::AppContext> AdminTest::context_without_tables() {
  return test_support::test_context(pool_, query_builder::TableConfig::with_prefix(prefix_ + "_missing"));
}

// Only a TavrinError is caught; any other exception escapes and fails the test with its own
// message.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const TavrinError& error) {
    return error.message();
  }
  ADD_FAILURE() << "the call did not fail";
  return {};
}

}  // namespace tavrin::admin
