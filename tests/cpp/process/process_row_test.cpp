// A role's process row: registration, heartbeats with metadata, a row that
// vanished, deregistration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "db/quote.hpp"
#include "error/error.hpp"
#include "logging/capture.hpp"
#include "process/host.hpp"
#include "process/metadata.hpp"
#include "process/process_row.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/processes.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"

namespace tavrin::process {
namespace {

// True when any captured line contains the text as a substring.
bool logged(const logging::LogCapture& capture, std::string_view text) {
  for (const auto& line : capture.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each test gets fresh job tables from the fixture and a context bound to them. The helpers take
// their own connection from conn() for each read or delete.
class ProcessRowTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    ctx_ = test_support::test_context(pool_, tables_);
  }
  // Reads the row back through the query builder; nullopt when no row has that id.
  std::optional<ProcessModel> stored(std::int64_t id) {
    auto c = conn();
    return query_builder::processes::find_by_id(*c, tables_, id);
  }
  std::int64_t count_rows() {
    auto c = conn();
    return c->query_one(fmt::format("SELECT COUNT(*) AS n FROM {}", db::quote_ident(backend(), tables_.processes)))
        ->get_i64("n");
  }
  void delete_row(std::int64_t id) {
    auto c = conn();
    query_builder::processes::delete_by_id(*c, tables_, id);
  }

  std::shared_ptr<context::AppContext> ctx_;
};

// For each of the four roles, start inserts a row matching what is stored. The row carries the
// role's kind and name, this pid and host, no metadata and no supervisor, and a heartbeat equal to
// its creation time. Start also logs the start line.
TEST_P(ProcessRowTest, EachRoleRegistersItsKindNamePidAndHost) {
  for (const auto& info : {ProcessInfo::worker(), ProcessInfo::dispatcher(), ProcessInfo::scheduler(),
                           ProcessInfo::supervisor()}) {
    SCOPED_TRACE(info.kind);
    ProcessRow process(info);
    // Before start the process holds no id.
    EXPECT_EQ(process.id(), std::nullopt);
    logging::LogCapture capture(*logging::Filter::parse("info"));
    auto c = conn();
    const auto row = process.start(*c, *ctx_);
    EXPECT_EQ(process.id(), row.id);
    EXPECT_EQ(stored(row.id), row);
    EXPECT_EQ(row.kind, info.kind);
    EXPECT_EQ(row.name, info.name);
    EXPECT_EQ(row.pid, ::getpid());
    EXPECT_EQ(row.hostname, get_hostname());
    EXPECT_EQ(row.metadata, std::nullopt);
    EXPECT_EQ(row.supervisor_id, std::nullopt);
    EXPECT_EQ(row.last_heartbeat_at, row.created_at);
    EXPECT_TRUE(logged(capture, fmt::format("Process started: name={} pid={} hostname=Some(\"{}\")", info.name,
                                            ::getpid(), *get_hostname())));
  }
}

// start returns the existing row while the process holds one, whereas register_anew always inserts
// and moves the process to the new id. stop then deletes only the current row, leaving the first
// in place.
TEST_P(ProcessRowTest, StartSharesTheStandingRowWhileAnExplicitRegistrationInsertsANewOne) {
  ProcessRow process(ProcessInfo::worker());
  auto c = conn();
  const auto first = process.start(*c, *ctx_);
  EXPECT_EQ(process.start(*c, *ctx_).id, first.id) << "a role started twice shares its row";
  EXPECT_EQ(count_rows(), 1);
  const auto second = process.register_anew(*c, *ctx_);
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(process.id(), second.id) << "the new row stands for the process now";
  EXPECT_EQ(count_rows(), 2) << "the earlier row stays until it is deregistered or pruned";
  EXPECT_EQ(process.start(*c, *ctx_).id, second.id);
  process.stop(*c, *ctx_);
  EXPECT_TRUE(stored(first.id));
  EXPECT_FALSE(stored(second.id));
}

// A heartbeat with a JSON document stores it. One with nullopt refreshes the timestamp but keeps
// the previous document, and neither adds rows.
TEST_P(ProcessRowTest, HeartbeatsRefreshTheRowAndKeepTheLastMetadata) {
  ProcessRow process(ProcessInfo::dispatcher());
  auto c = conn();
  const auto row = process.start(*c, *ctx_);
  EXPECT_EQ(process.heartbeat(*c, *ctx_, R"({"revision":"abc"})"), HeartbeatResult::Refreshed);
  const auto first = stored(row.id);
  EXPECT_EQ(first->metadata, R"({"revision":"abc"})");
  EXPECT_GE(first->last_heartbeat_at, row.last_heartbeat_at);
  EXPECT_EQ(process.heartbeat(*c, *ctx_, std::nullopt), HeartbeatResult::Refreshed);
  EXPECT_EQ(stored(row.id)->metadata, R"({"revision":"abc"})");  // no document keeps the last one
  EXPECT_EQ(count_rows(), 1);
}

// The row is gone and no parent pid is set, so the heartbeat registers a fresh row with the given
// metadata and the same kind. It moves the claimed execution held under the old id onto the new
// one and logs a warning, but does not cancel shutdown. The next heartbeat simply refreshes.
TEST_P(ProcessRowTest, AStandaloneProcessWhoseRowVanishedRegistersANewOneAndUsesItsId) {
  ProcessRow process(ProcessInfo::worker());
  auto c = conn();
  const auto old = process.start(*c, *ctx_);
  // A claim tied to the old process id, used to check that it follows the process to its new row.
  const query_builder::claimed_executions::ClaimEntry held{add_job(*c), old.id, db::now_utc()};
  const auto claim = query_builder::claimed_executions::insert_all_returning(*c, tables_, {&held, 1}).at(0);
  delete_row(old.id);
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  EXPECT_EQ(process.heartbeat(*c, *ctx_, R"({"rss_mb":1})"), HeartbeatResult::Reregistered);
  // The job it is running is not left to look orphaned.
  EXPECT_EQ(query_builder::claimed_executions::find_by_id(*c, tables_, claim.id)->process_id, process.id());
  EXPECT_TRUE(logged(capture, fmt::format("Process row {} (pid={}) no longer exists", old.id, old.pid)));
  const auto fresh = process.id();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(*fresh, old.id);
  EXPECT_EQ(stored(*fresh)->metadata, R"({"rss_mb":1})");
  EXPECT_EQ(stored(*fresh)->kind, "Worker");
  EXPECT_FALSE(ctx_->shutdown_token.is_cancelled());
  EXPECT_EQ(process.heartbeat(*c, *ctx_, std::nullopt), HeartbeatResult::Refreshed);
}

// With a parent pid set, a vanished row makes the heartbeat cancel the shutdown token instead of
// registering again, so no new row appears.
TEST_P(ProcessRowTest, ASupervisedChildWhoseRowVanishedShutsDown) {
  ctx_->parent_pid = 1;
  ProcessRow process(ProcessInfo::worker());
  auto c = conn();
  const auto old = process.start(*c, *ctx_);
  delete_row(old.id);
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  EXPECT_EQ(process.heartbeat(*c, *ctx_, std::nullopt), HeartbeatResult::ShuttingDown);
  EXPECT_TRUE(logged(capture, fmt::format("Process row {} (pid={}) no longer exists; initiating graceful shutdown",
                                          old.id, old.pid)));
  EXPECT_TRUE(ctx_->shutdown_token.is_cancelled());
  EXPECT_EQ(count_rows(), 0);
}

// stop logs, clears the id and leaves no row, whether the row was still present or already
// deleted.
TEST_P(ProcessRowTest, StoppingDeletesTheRowAndEmptiesTheSlotEvenWhenTheRowIsGone) {
  for (const bool gone : {false, true}) {
    ProcessRow process(ProcessInfo::scheduler());
    auto c = conn();
    const auto row = process.start(*c, *ctx_);
    if (gone) delete_row(row.id);
    logging::LogCapture capture(*logging::Filter::parse("info"));
    process.stop(*c, *ctx_);
    EXPECT_TRUE(logged(capture, "Process stopped: name=scheduler pid="));
    EXPECT_EQ(process.id(), std::nullopt);
    EXPECT_FALSE(stored(row.id).has_value());
  }
}

// Dropping the processes table makes the insert fail. start then raises a Transaction error and
// the process keeps no id.
TEST_P(ProcessRowTest, AFailedRegistrationLeavesNoRowAndNoSlot) {
  {
    auto c = conn();
    c->execute(fmt::format("DROP TABLE {}", db::quote_ident(backend(), tables_.processes)));
  }
  ProcessRow process(ProcessInfo::worker());
  auto c = conn();
  try {
    process.start(*c, *ctx_);
    FAIL() << "registration without a table succeeded";
  } catch (const TavrinError& e) {
    EXPECT_EQ(e.kind(), TavrinError::Kind::Transaction);
  }
  EXPECT_EQ(process.id(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(AllBackends, ProcessRowTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

// Metadata is compact JSON with keys in byte order, each present only when it applies. rss_mb
// counts mebibytes: 1 and 1048576 bytes give 1, 1048577 gives 2, and the largest value maps to
// UINT64_MAX / 1048576.
TEST(ProcessMetadata, KeysAppearOnlyWhenTheyApplyInByteOrder) {
  const auto revision = process_revision();
  const auto doc = [](bool quiet, std::optional<std::string> reason, std::optional<std::uint64_t> rss) {
    return nlohmann::json::parse(*build_runtime_metadata_with_memory(quiet, reason, rss));
  };
  auto full = build_runtime_metadata_with_memory(true, "rss_limit", 1);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->find(' '), std::string::npos);
  EXPECT_LT(full->find("\"quiet\""), full->find("\"recycle_reason\""));
  EXPECT_LT(full->find("\"recycle_reason\""), full->find("\"rss_bytes\""));
  EXPECT_EQ(doc(true, "rss_limit", 1)["quiet"], true);
  EXPECT_FALSE(doc(false, std::nullopt, 5).contains("quiet"));
  EXPECT_EQ(doc(false, std::nullopt, 1)["rss_mb"], 1);
  EXPECT_EQ(doc(false, std::nullopt, 1048576)["rss_mb"], 1);
  EXPECT_EQ(doc(false, std::nullopt, 1048577)["rss_mb"], 2);
  EXPECT_EQ(doc(false, std::nullopt, UINT64_MAX)["rss_mb"], UINT64_MAX / 1048576);
  // role_metadata carries only the revision when process_revision finds one, and nothing
  // otherwise.
  if (revision) {
    EXPECT_EQ(role_metadata(), fmt::format(R"({{"revision":"{}"}})", *revision));
  } else {
    EXPECT_EQ(role_metadata(), std::nullopt);
  }
}

// worker_metadata always reports rss_bytes. The quiet key and a recycle reason of "rss_limit"
// appear only when their flags are true.
TEST(ProcessMetadata, TheWorkerReportsQuietRecycleAndMemory) {
  auto plain = nlohmann::json::parse(*worker_metadata(false, false, 3 * 1048576));
  EXPECT_EQ(plain["rss_bytes"], 3 * 1048576);
  EXPECT_FALSE(plain.contains("quiet"));
  EXPECT_FALSE(plain.contains("recycle_reason"));
  auto later = nlohmann::json::parse(*worker_metadata(true, true, 10));
  EXPECT_EQ(later["quiet"], true);
  EXPECT_EQ(later["recycle_reason"], "rss_limit");
  EXPECT_EQ(later["rss_bytes"], 10);
}

}  // namespace
}  // namespace tavrin::process
