// One run of a recurring task without the Python hooks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/enqueue_fixture.hpp"
#include "db/quote.hpp"
#include "entities/tavrin_jobs.hpp"
#include "error/error.hpp"
#include "recurring/enqueue_job.hpp"

namespace tavrin::recurring {
namespace {

// Builds on the enqueue fixture and provides one base entry that each test copies or changes.
class EnqueueJobTest : public core::test::EnqueueTest {
 protected:
  // The key is the part enqueue_job requires; the first test removes it.
  context::ScheduledEntry entry() const {
    context::ScheduledEntry e;
    e.class_name = "Report";
    e.schedule = "@daily";
    e.key = "report";
    return e;
  }
};

// Without a key, enqueue_job must throw before any job row is written.
TEST_P(EnqueueJobTest, AnEntryWithoutKeyWritesNothing) {
  context::ScheduledEntry keyless = entry();
  keyless.key.reset();
  try {
    enqueue_job(*pool_, *ctx_, keyless, test_support::whole_seconds(db::now_utc()));
    // Reached only if enqueue_job returned instead of throwing.
    ADD_FAILURE() << "enqueued";
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.message(), "Custom Error: Task key is missing");
  }
  EXPECT_EQ(count(tables_.jobs), 0);
}

// Two runs of the same entry one minute apart. The entry sets no queue, yet each call returns
// "default".
TEST_P(EnqueueJobTest, EachRunHasTheTaskKeyAndANewProviderId) {
  const auto run_at = test_support::whole_seconds(db::now_utc());
  std::vector<std::string> provider_ids;
  for (int minute = 0; minute < 2; ++minute) {
    ASSERT_EQ(enqueue_job(*pool_, *ctx_, entry(), run_at + std::chrono::minutes(minute)), "default");
  }
  auto c = conn();
  const auto rows = c->query("SELECT * FROM " + db::quote_ident(backend(), tables_.jobs));
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& stored : rows) {
    // The arguments column holds a JSON document. Its job_id is the task key, and its
    // provider_job_id matches the row's active_job_id.
    const auto row = entities::tavrin_jobs::Model::from_query_result(stored, "");
    const auto document = nlohmann::json::parse(*row.arguments);
    EXPECT_EQ(document["job_id"], "report");
    EXPECT_EQ(document["provider_job_id"], *row.active_job_id);
    provider_ids.push_back(*row.active_job_id);
  }
  // Each run gets a distinct provider id.
  EXPECT_NE(provider_ids[0], provider_ids[1]);
}

INSTANTIATE_TEST_SUITE_P(AllBackends, EnqueueJobTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::recurring
