// Removing dead processes and failing their claims: one reaper, the maintenance pass, two supervisors at once.
#include "transitions/reap_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "logging/capture.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/processes.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"
#include "supervisor/supervisor.hpp"

namespace tavrin::supervisor {
namespace {

using namespace std::chrono_literals;
using test_support::JobTablesTest;
using transitions::reap_process;
using transitions::stale_cutoff;

// Fixture for the reaping tests, run once per backend; each test gets fresh prefixed tables and a
// context whose alive threshold is 60 seconds.
class Reaping : public JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    ctx_ = test_support::test_context(pool_, tables_);
    // With 60 seconds, rows that beat 600 seconds ago are stale, while rows that beat 5 or 0
    // seconds ago count as alive.
    ctx_->settings.process_alive_threshold = Duration::seconds(60);
  }

  // A process row whose last heartbeat was `age` ago.
  std::int64_t add_process(db::Connection& c, std::chrono::seconds age, const char* host = "web-1") {
    // Now is floored to whole seconds before subtracting, so the stored heartbeat reads back the
    // same on MySQL, whose datetime keeps whole seconds.
    const db::Timestamp beat = test_support::whole_seconds(db::now_utc()) - age;
    // Every process row gets pid 4242, and the pid-and-host test expects that value.
    return query_builder::processes::insert(c, tables_, "Worker", 4242, std::string(host), std::nullopt, "worker",
                                            beat);
  }

  // `count` claimed jobs of `process_id`; their job ids.
  std::vector<std::int64_t> add_claims(db::Connection& c, std::optional<std::int64_t> process_id, int count,
                                       std::chrono::seconds age = 0s) {
    // Each claim hangs on a new jobs row, so the returned job ids line up one for one with the
    // claim entries.
    std::vector<query_builder::claimed_executions::ClaimEntry> entries;
    std::vector<std::int64_t> jobs;
    for (int i = 0; i < count; ++i) {
      jobs.push_back(add_job(c));
      // The claim time is `age` in the past (now by default); that age decides whether a claim
      // with no process is old enough to count as an orphan.
      entries.push_back({jobs.back(), process_id, db::now_utc() - age});
    }
    // The returned claim rows are dropped, because callers check by job id or by counting rows.
    query_builder::claimed_executions::insert_all_returning(c, tables_, entries);
    return jobs;
  }

  std::int64_t count(const std::string& table, const std::string& condition = "1 = 1") {
    auto c = conn();
    // Identifiers are quoted by hand: backticks on MySQL, double quotes otherwise. `condition` is
    // pasted into the SQL as written, and the default 1 = 1 counts every row.
    const std::string quote = backend() == db::Backend::MySql ? "`" : "\"";
    return c->query_one("SELECT COUNT(*) AS n FROM " + quote + table + quote + " WHERE " + condition)->get_i64("n");
  }

  std::vector<std::string> failure_texts() {
    auto c = conn();
    const std::string quote = backend() == db::Backend::MySql ? "`" : "\"";
    std::vector<std::string> texts;
    // There is no ORDER BY, so row order is not fixed; the tests only compare this against lists
    // whose entries are all the same.
    for (const auto& row : c->query("SELECT error FROM " + quote + tables_.failed_executions + quote))
      texts.push_back(row.get_string("error"));
    return texts;
  }

  std::shared_ptr<context::AppContext> ctx_;
};

// Reaping a stale row deletes the row and fails its two claims with the given text. A second call
// with the same id and cutoff returns empty.
TEST_P(Reaping, FailsTheClaimsOnlyOfARowItDeleted) {
  auto c = conn();
  const std::int64_t dead = add_process(*c, 600s);
  add_claims(*c, dead, 2);
  // The cutoff is now minus 60 seconds, and the row's beat is 600 seconds old, so the row falls
  // before the cutoff.
  const db::Timestamp cutoff = stale_cutoff(db::now_utc(), ctx_->settings.process_alive_threshold);
  int failures = 0;
  // The callback counts calls across both reap calls, and the test expects it never to run, even
  // though the first call fails two claims.
  const auto on_failure = [&](const auto&, const auto&) { ++failures; };

  const auto reaped = reap_process(*ctx_, *c, dead, cutoff, "gone", on_failure);
  ASSERT_TRUE(reaped);
  EXPECT_EQ(reaped->failed, 2u);
  EXPECT_EQ(reaped->listed, 2u);
  EXPECT_EQ(failure_texts(), (std::vector<std::string>{"gone", "gone"}));
  EXPECT_EQ(count(tables_.claimed_executions), 0);
  EXPECT_EQ(count(tables_.processes), 0);
  // A second reaper finds nothing to do.
  EXPECT_FALSE(reap_process(*ctx_, *c, dead, cutoff, "again", on_failure));
  EXPECT_EQ(failures, 0);
}

TEST_P(Reaping, AProcessThatBeatAgainKeepsItsRowAndItsJobs) {
  auto c = conn();
  const std::int64_t late = add_process(*c, 600s);
  add_claims(*c, late, 2);
  const db::Timestamp cutoff = stale_cutoff(db::now_utc(), ctx_->settings.process_alive_threshold);
  // The heartbeat lands between the select that found the row stale and the delete.
  query_builder::processes::update_heartbeat_with_metadata(*c, tables_, late, std::nullopt, db::now_utc());

  // The cutoff was taken before the fresh beat and now lies behind it, so the delete matches
  // nothing and reap_process returns empty.
  EXPECT_FALSE(reap_process(*ctx_, *c, late, cutoff, "gone", [](const auto&, const auto&) {}));
  EXPECT_EQ(count(tables_.processes), 1);
  EXPECT_EQ(count(tables_.claimed_executions), 2);
  EXPECT_TRUE(failure_texts().empty());
}

// There are 12 dead processes with 3 claims each, so 36 claims must be failed, plus 2 live
// processes with 2 claims each that must survive.
TEST_P(Reaping, TwoSupervisorsFailEachClaimOnceAndLeaveLiveProcessesAlone) {
  constexpr int kDead = 12;
  constexpr int kClaimsEach = 3;
  std::vector<std::int64_t> live;
  {
    auto c = conn();
    // add_process runs before add_claims, so each set of three claims hangs on its own stale row.
    for (int i = 0; i < kDead; ++i) add_claims(*c, add_process(*c, 600s), kClaimsEach);
    for (int i = 0; i < 2; ++i) {
      // A 5-second-old beat is inside the 60-second threshold, so these rows must be left alone.
      live.push_back(add_process(*c, 5s));
      add_claims(*c, live.back(), 2);
    }
  }

  std::vector<std::string> lines;
  std::atomic<std::uint64_t> orphans_failed{0};
  {
    // The capture lasts only for this block, so its lines are copied out before it ends.
    logging::LogCapture log(*logging::Filter::parse("tavrin::supervisor=info"));
    // This is a start barrier: each thread increments the counter and spins until both have, so
    // the two maintenance passes overlap instead of running one after the other.
    std::atomic<int> ready{0};
    std::vector<std::thread> supervisors;
    for (int i = 0; i < 2; ++i) {
      supervisors.emplace_back([&] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        // nullopt excludes no process row from maintenance. Orphan counts from both threads are
        // added atomically.
        orphans_failed += Supervisor(ctx_).run_maintenance(std::nullopt).orphaned_claims_failed;
      });
    }
    for (std::thread& supervisor : supervisors) supervisor.join();
    lines = log.lines();
  }

  // Each reaped process logs one such line, so a total of exactly 12 shows that no process was
  // reaped twice.
  const auto reaped = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Supervisor reaped process") != std::string::npos;
  });
  EXPECT_EQ(reaped, kDead);
  std::uint64_t failed = 0;
  for (const std::string& line : lines) {
    // The number after ", failed " is parsed (9 is that text's length), and stoull stops at the
    // first non-digit. For example, "..., failed 3" adds 3.
    if (const auto at = line.find(", failed "); at != std::string::npos) failed += std::stoull(line.substr(at + 9));
  }
  // A claim whose row the other supervisor deleted may be swept by this one as
  // an orphan before that one fails it; either way it is failed once.
  EXPECT_EQ(failed + orphans_failed, std::uint64_t{kDead * kClaimsEach});
  // The failed_executions table holds 36 rows, so no claim was failed twice.
  EXPECT_EQ(count(tables_.failed_executions), kDead * kClaimsEach);
  EXPECT_EQ(count(tables_.processes), 2);
  for (const std::int64_t id : live)
    EXPECT_EQ(count(tables_.claimed_executions, "process_id = " + std::to_string(id)), 2);
  // The 4 remaining claims are the two live processes' 2 claims each.
  EXPECT_EQ(count(tables_.claimed_executions), 4);
}

// The stale row passed as `own` is spared with its claim. The claim for a missing process and the
// old process-less claim are failed as orphans, while the fresh process-less claim stays.
TEST_P(Reaping, MaintenanceSparesTheExcludedRowAndFailsOrphans) {
  std::int64_t own = 0;
  {
    auto c = conn();
    own = add_process(*c, 600s);
    add_claims(*c, own, 1);
    add_claims(*c, own + 1000, 1);          // its process is gone
    add_claims(*c, std::nullopt, 1, 600s);  // written without a process, long ago
    add_claims(*c, std::nullopt, 1);        // written without a process just now: its claimer may still run it
  }
  const MaintenanceResult result = Supervisor(ctx_).run_maintenance(own);
  // The 2 in {0, 2} matches the two orphan claims failed; a second pass returns {0, 0}.
  EXPECT_EQ(result, (MaintenanceResult{0, 2}));
  EXPECT_EQ(failure_texts(), (std::vector<std::string>(2, "Process crashed or was killed before job completion")));
  EXPECT_EQ(count(tables_.processes), 1);
  // The two claims left are the one owned by `own` and the one without a process written just now.
  EXPECT_EQ(count(tables_.claimed_executions), 2);
  EXPECT_EQ(Supervisor(ctx_).run_maintenance(own), (MaintenanceResult{0, 0}));
}

// A failed claim's text names the process id, its pid and its host. Failing by pid needs the host
// to match too.
TEST_P(Reaping, ChildClaimsAreFailedByProcessIdOrByPidAndHost) {
  std::int64_t by_id = 0;
  {
    auto c = conn();
    by_id = add_process(*c, 0s, "web-1");
    add_claims(*c, by_id, 3);
    add_claims(*c, add_process(*c, 0s, "web-2"), 1);
  }
  const Supervisor supervisor(ctx_);
  EXPECT_EQ(supervisor.fail_claimed_by_process_id(by_id), 3u);
  // The host appears in the form Some("web-1") inside the expected text.
  const std::string text = "Child process " + std::to_string(by_id) + " (pid=4242, host=Some(\"web-1\")) crashed";
  EXPECT_EQ(failure_texts(), (std::vector<std::string>(3, text)));
  EXPECT_EQ(supervisor.fail_claimed_by_process_id(by_id), 0u);
  // No process has host web-3, so nothing matches; the web-2 process's single claim matches on the
  // next line.
  EXPECT_EQ(supervisor.fail_claimed_by_pid(4242, "web-3"), 0u);
  EXPECT_EQ(supervisor.fail_claimed_by_pid(4242, "web-2"), 1u);
  // Afterwards both process rows and all four claims are gone.
  EXPECT_EQ(count(tables_.processes), 0);
  EXPECT_EQ(count(tables_.claimed_executions), 0);
}

// Every Reaping test runs on each backend from all_backends, with the backend name as the instance
// label.
INSTANTIATE_TEST_SUITE_P(Backends, Reaping, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

TEST(StaleCutoff, SubtractsTheThresholdAndRefusesOneBeforeTheYearOne) {
  const db::Timestamp now = db::now_utc();
  // The threshold is kept to the microsecond: 300 s plus 500,000,000 ns is 300,500,000 µs.
  EXPECT_EQ(stale_cutoff(now, Duration{300, 500'000'000}), now - std::chrono::microseconds(300'500'000));
  EXPECT_EQ(stale_cutoff(now, Duration{}), now);
  // 2^40 seconds is about 34,800 years, which would fall before year one, so it throws. The
  // largest u64 throws as well, rather than wrapping.
  EXPECT_THROW(stale_cutoff(now, Duration::seconds(std::uint64_t{1} << 40)), TavrinError);
  EXPECT_THROW(stale_cutoff(now, Duration::seconds(~std::uint64_t{0})), TavrinError);
}

}  // namespace
}  // namespace tavrin::supervisor
