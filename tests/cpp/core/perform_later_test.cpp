// The single enqueue: the stored document, failures that store nothing, and
// the statements one job costs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/enqueue_fixture.hpp"
#include "core/enqueue_job.hpp"
#include "error/error.hpp"
#include "query_builder/recording_connection.hpp"
#include "support/test_context.hpp"

namespace tavrin::core::test {
namespace {

using namespace std::chrono_literals;

// Uses EnqueueTest's tables, context and engine as they are.
class PerformLaterTest : public EnqueueTest {};

TEST_P(PerformLaterTest, StoresTheCompletedArgumentsDocument) {
  JobRecord job = record("mail");
  job.class_name = "Mailer";
  job.priority = 7;
  job.arguments = "[1, 2]";
  const auto row = tavrin_->perform_later(job, db::now_utc());

  ASSERT_TRUE(row.arguments);
  const auto doc = nlohmann::json::parse(*row.arguments);
  EXPECT_EQ(*row.arguments, doc.dump());  // compact, keys in ascending order
  EXPECT_EQ(doc["arguments"].dump(), "[1,2]");
  EXPECT_EQ(doc["job_class"], "Mailer");
  EXPECT_EQ(doc["job_id"], job.active_job_id);
  EXPECT_EQ(doc["provider_job_id"], job.active_job_id);
  EXPECT_EQ(doc["queue_name"], "mail");
  EXPECT_EQ(doc["priority"], 7);
  EXPECT_EQ(doc["locale"], "en");
  EXPECT_EQ(doc["timezone"], "UTC");
  EXPECT_EQ(doc["executions"], 0);
  EXPECT_TRUE(doc["scheduled_at"].is_null());
  const std::string enqueued_at = doc["enqueued_at"];
  // Index 10 follows a "YYYY-MM-DD" date, so a "T" there shows a T-separated timestamp.
  EXPECT_EQ(enqueued_at.substr(10, 1), "T") << enqueued_at;

  EXPECT_EQ(row.queue_name, "mail");
  EXPECT_EQ(row.class_name, "Mailer");
  EXPECT_EQ(row.priority, 7);
  EXPECT_EQ(row.active_job_id, job.active_job_id);
  EXPECT_FALSE(row.finished_at);
}

// An unclosed array, trailing text and an empty string are each refused with the
// transaction-wrapped JSON error. After all three the jobs table is still empty.
TEST_P(PerformLaterTest, ArgumentsThatAreNotJsonStoreNothing) {
  for (const char* text : {"[1, 2", "[1] x", ""}) {
    JobRecord job = record();
    job.arguments = text;
    try {
      tavrin_->perform_later(job, db::now_utc());
      ADD_FAILURE() << "accepted " << text;
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.kind(), TavrinError::Kind::Transaction);
      EXPECT_TRUE(e.message().starts_with("Transaction error: Custom Error: Invalid JSON in arguments: "))
          << e.message();
    }
  }
  EXPECT_EQ(count(tables_.jobs), 0);
}

// With inserts into ready executions for queue "trap" forced to fail, both the plain and the keyed
// job throw a Transaction error. No jobs row remains, and the key has no semaphore value, so the
// whole enqueue rolled back together.
TEST_P(PerformLaterTest, AFailingExecutionInsertTakesTheJobRowWithIt) {
  trap_inserts(tables_.ready_executions);
  for (const bool keyed : {false, true}) {
    JobRecord job = record("trap");
    if (keyed) job.concurrency_key = "trap-key";
    try {
      tavrin_->perform_later(job, db::now_utc());
      ADD_FAILURE() << "the trapped insert succeeded";
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.kind(), TavrinError::Kind::Transaction) << e.message();
      EXPECT_NE(e.message().find("trapped"), std::string::npos) << e.message();
    }
  }
  EXPECT_EQ(count(tables_.jobs), 0);
  EXPECT_EQ(semaphore_value("trap-key"), std::nullopt);
}

// The pool is closed with a zero timeout. A single enqueue fails with a Database error and a
// one-job bulk call throws, but an empty list still returns an empty result.
TEST_P(PerformLaterTest, WithoutADatabaseOnlyAnEmptyListSucceeds) {
  auto closed = test_support::test_pool(backend());
  closed->close(std::chrono::milliseconds(0));
  const Tavrin offline(test_support::test_context(closed, tables_));
  try {
    offline.perform_later(record(), db::now_utc());
    ADD_FAILURE() << "enqueued without a database";
  } catch (const TavrinError& e) {
    EXPECT_EQ(e.kind(), TavrinError::Kind::Database) << e.message();
  }
  EXPECT_THROW(offline.perform_all_later(std::make_shared<std::vector<PreparedJob>>(1, prepared()), db::now_utc()), TavrinError);
  EXPECT_TRUE(offline.perform_all_later(std::make_shared<std::vector<PreparedJob>>(), db::now_utc()).empty());
}

INSTANTIATE_TEST_SUITE_P(AllBackends, PerformLaterTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

// A canned jobs row with the given id that the recording connection returns as the answer to the
// enqueue's statement.
db::Row stored_job_row(std::int64_t id) {
  const auto now = db::now_utc();
  return test_support::make_row({{"id", id}, {"queue_name", std::string("default")},
                                 {"class_name", std::string("TestJob")}, {"arguments", std::string("{}")},
                                 {"priority", std::int64_t{0}}, {"active_job_id", std::string("abc")},
                                 {"scheduled_at", now}, {"finished_at", db::Null{}}, {"concurrency_key", db::Null{}},
                                 {"created_at", now}, {"updated_at", now}});
}

// A job that takes no slot is one statement on PostgreSQL, jobs row and
// execution together.
TEST(EnqueueStatements, AJobWithoutSlotIsOneStatementOnPostgres) {
  const auto now = db::now_utc();
  // Due now and due in an hour, so both the ready and the scheduled branch must fit in a single
  // statement.
  for (const auto due_in : {0s, 3600s}) {
    test_support::RecordingConnection conn(db::Backend::Postgres);
    conn.answer({stored_job_row(1)});
    JobRecord job;
    job.queue_name = "default";
    job.class_name = "TestJob";
    job.arguments = "[]";
    job.scheduled_at = now + due_in;
    // Default table names and a 60-second period; the connection answers with the canned row, and
    // its id is what `stored` reports.
    const auto stored = enqueue_job(conn, query_builder::TableConfig{}, job, Duration::seconds(60), now);
    ASSERT_EQ(conn.statements().size(), 1u);
    EXPECT_TRUE(conn.statements()[0].sql.starts_with("WITH ")) << conn.statements()[0].sql;
    // The destination follows scheduled_at against `now`, even though only one statement was sent.
    EXPECT_EQ(stored.destination, due_in == 0s ? JobDestination::Ready : JobDestination::Scheduled);
    EXPECT_EQ(stored.row.id, 1);
  }
}

}  // namespace
}  // namespace tavrin::core::test
