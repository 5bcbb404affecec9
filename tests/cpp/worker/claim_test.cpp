// Claiming ready executions: queue order and the pattern walk, paused
// queues, queue slots, the single claim and the exclusive-job sieve.
#include <gtest/gtest.h>

#include <map>

#include "config/queue_selector.hpp"
#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "support/claim_fixture.hpp"
#include "worker/claim.hpp"

namespace tavrin::worker::test {
using test_support::ClaimTest;
using test_support::TestJob;
namespace {

using config::QueueSelector;
using Labels = std::vector<std::string>;

// Adds six ready jobs with known labels, so that a claim's result can be compared as a list of
// names. It also collects the rows a claim hands back through its callback.
class ClaimOrderTest : public ClaimTest {
 protected:
  // a1 a2 in alpha, b1 b2 in beta, m1 in mail.low, m2 in mail.high; the
  // number after the letter is not the priority.
  void add_standard_jobs() {
    // Cleared because every case adds the jobs again, and they get new ids.
    labels_.clear();
    const std::pair<const char*, TestJob> jobs[] = {
        {"a1", {.queue = "alpha", .priority = 5}}, {"a2", {.queue = "alpha", .priority = 1}},
        {"b1", {.queue = "beta", .priority = 0}},  {"b2", {.queue = "beta", .priority = 3}},
        {"m1", {.queue = "mail.low", .priority = 2}}, {"m2", {.queue = "mail.high", .priority = 4}},
    };
    for (const auto& [label, job] : jobs) labels_[add_ready(job)] = label;
  }
  // Empties every table a case writes to, so each case starts from the same six jobs with no
  // pauses or semaphores left behind.
  void clear_tables() {
    auto c = conn();
    for (const auto* table : {&tables_.claimed_executions, &tables_.ready_executions, &tables_.pauses,
                              &tables_.semaphores, &tables_.jobs}) {
      c->execute(fmt::format("DELETE FROM {}", db::quote_ident(backend(), *table)));
    }
  }
  // at() throws for any job id that add_standard_jobs did not add.
  template <typename Row>
  Labels labels_of(const std::vector<Row>& rows) {
    Labels out;
    for (const auto& row : rows) out.push_back(labels_.at(row.job_id));
    return out;
  }
  // The process id is 7 unless one is given. Rows the claim hands back, such as those the
  // exclusive sieve refuses, land in given_back_.
  std::vector<ClaimedJob> claim(std::uint64_t n, std::optional<std::int64_t> process_id = 7) {
    return claim_jobs(*ctx_, exclusive_owner_, process_id, n, [this](std::vector<ClaimedModel> rows) {
      for (auto& row : rows) given_back_.push_back(std::move(row));
    });
  }

  std::map<std::int64_t, std::string> labels_;
  std::vector<ClaimedModel> given_back_;
};

// Priorities: b1 0, a2 1, m1 2, b2 3, m2 4, a1 5. With no selector, or with all queues and nothing
// paused, one order by priority covers every queue. A pause or a list walks queue by queue, by
// name for stars (alpha, beta, mail.high, mail.low) or in list order, each queue by priority.
// Global priority restores one order over the unpaused queues.
TEST_P(ClaimOrderTest, TheQueueWalkTakesRowsInConfiguredOrder) {
  struct Case {
    const char* name;
    std::optional<QueueSelector> selector;
    std::vector<std::string> paused;
    bool global_priority;
    std::uint64_t n;
    Labels expected;
  } cases[] = {
      {"no selector: one order over all queues", std::nullopt, {}, false, 10, {"b1", "a2", "m1", "b2", "m2", "a1"}},
      {"all queues", QueueSelector::all(), {}, false, 10, {"b1", "a2", "m1", "b2", "m2", "a1"}},
      {"all queues, batch of two", QueueSelector::all(), {}, false, 2, {"b1", "a2"}},
      {"batch of zero", QueueSelector::all(), {}, false, 0, {}},
      {"paused queue: the others by name", QueueSelector::all(), {"beta"}, false, 10, {"a2", "a1", "m2", "m1"}},
      {"paused queue, global priority", QueueSelector::all(), {"beta"}, true, 10, {"a2", "m1", "m2", "a1"}},
      {"list of star walks queue by queue", QueueSelector::list({"*"}), {}, false, 10,
       {"a2", "a1", "b1", "b2", "m2", "m1"}},
      {"two exact names in list order", QueueSelector::list({"beta", "alpha"}), {}, false, 3, {"b1", "b2", "a2"}},
      {"prefix", QueueSelector::single("mail*"), {}, false, 10, {"m2", "m1"}},
      {"every trailing star goes", QueueSelector::single("mail**"), {}, false, 10, {"m2", "m1"}},
      {"paused queue under a prefix", QueueSelector::list({"mail*"}), {"mail.high"}, false, 10, {"m1"}},
      {"paused exact queue", QueueSelector::single("beta"), {"beta"}, false, 10, {}},
      {"a queue named twice", QueueSelector::list({"beta", "beta"}), {}, false, 10, {"b1", "b2"}},
      {"exact name, then a star: every queue by name", QueueSelector::list({"alpha", "*"}), {}, false, 10,
       {"a2", "a1", "b1", "b2", "m2", "m1"}},
      {"prefix matched literally", QueueSelector::single("mail_*"), {}, false, 10, {}},
      {"prefix matched with its case", QueueSelector::single("MAIL*"), {}, false, 10, {}},
      {"empty-ish prefix of every name", QueueSelector::single("*"), {}, false, 10,
       {"a2", "a1", "b1", "b2", "m2", "m1"}},
      {"unknown queue", QueueSelector::single("nowhere"), {}, false, 10, {}},
  };
  // A trailing star is a prefix match taken literally and with its case, so mail_* and MAIL* find
  // nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_tables();
    add_standard_jobs();
    for (const auto& queue : c.paused) pause(queue);
    ctx_->worker_queues = c.selector;
    ctx_->settings.experimental_global_priority = c.global_priority;

    const auto rows = claim(c.n);

    EXPECT_EQ(labels_of(rows), c.expected);
    // There are six jobs in all, so the ready table keeps six minus the claimed count.
    EXPECT_EQ(count(tables_.claimed_executions), static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(count(tables_.ready_executions), static_cast<std::int64_t>(6 - c.expected.size()));
    for (const auto& row : rows) {
      EXPECT_EQ(row.process_id, 7);
      // Each row claimed in a batch is entered in the context's ledger as Dispatched.
      EXPECT_EQ(ctx_->ledger_snapshot().at(row.id), context::ClaimState::Dispatched);
    }
  }
}

// alpha may hold one claimed job, so only its first row in the current order is taken and the
// other alpha row stays ready. A limit for a queue with no jobs changes nothing.
TEST_P(ClaimOrderTest, QueueSlotsHoldBackTheRowsOfAFullQueue) {
  struct Case {
    const char* name;
    std::vector<std::string> paused;
    bool global_priority;
    Labels expected;
  } cases[] = {
      {"one statement over all queues", {}, false, {"b1", "a2", "m1", "b2", "m2"}},
      {"queue by queue", {"mail.low"}, false, {"a2", "b1", "b2", "m2"}},
      {"global priority over the others", {"mail.low"}, true, {"b1", "a2", "b2", "m2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_tables();
    add_standard_jobs();
    for (const auto& queue : c.paused) pause(queue);
    ctx_->settings.experimental_queue_concurrency = {{"alpha", 1}, {"unused", 3}};
    ctx_->settings.experimental_global_priority = c.global_priority;

    EXPECT_EQ(labels_of(claim(10)), c.expected);
    // One alpha claim under a limit of 1 leaves its semaphore at 0.
    EXPECT_EQ(semaphore_value("queue:alpha"), 0);
    EXPECT_EQ(semaphore_value("queue:beta"), std::nullopt);  // no limit, no row
    // The queue stays full until a slot comes back.
    EXPECT_EQ(labels_of(claim(10)), Labels{});
  }
}

// A single claim on an empty table gives nullopt. Otherwise it takes the lowest priority number
// over all queues, b1 at 0, and comes with its job row.
TEST_P(ClaimOrderTest, TheSingleClaimTakesTheFirstRowTheWalkFinds) {
  EXPECT_EQ(claim_job(*ctx_, 3), std::nullopt);
  add_standard_jobs();
  const auto first = claim_job(*ctx_, 3);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(labels_.at(first->job_id), "b1");
  EXPECT_EQ(first->process_id, 3);
  ASSERT_TRUE(first->job.has_value());  // read in the claim's transaction
  EXPECT_EQ(first->job->id, first->job_id);
  EXPECT_EQ(first->job->queue_name, "beta");
  // Held for the thread it is handed to.
  EXPECT_EQ(ctx_->ledger_snapshot(), (context::ClaimSnapshot{{first->id, context::ClaimState::HandedOut}}));
  auto c = conn();
  // The stored claimed row must read back equal to what claim_job returned.
  const auto stored = c->query_one(fmt::format("SELECT * FROM {} WHERE {} = {}",
                                               db::quote_ident(backend(), tables_.claimed_executions),
                                               db::quote_ident(backend(), "id"), ph(1)),
                                   {first->id});
  EXPECT_EQ(ClaimedModel::from_query_result(*stored, ""), *first);

  // A full queue sends the claim on to the other queues by name.
  ctx_->settings.experimental_queue_concurrency = {{"alpha", 1}};
  set_semaphore("queue:alpha", 0);
  pause("beta");
  const auto next = claim_job(*ctx_, std::nullopt);
  // mail.high comes first by name, so m2 is taken although m1 has the smaller priority number.
  EXPECT_EQ(labels_.at(next->job_id), "m2");
  EXPECT_EQ(next->process_id, std::nullopt);
}

// The first row of the exclusive class, ids[2], is the only one kept, and its claimed id becomes
// the exclusive owner. The other four, the second Alone row among them, are handed back in claim
// order.
TEST_P(ClaimOrderTest, AnExclusiveJobIsClaimedAloneAndTheRestGoesBack) {
  register_class("Plain");
  register_class("Alone", std::nullopt, std::nullopt, true);
  std::vector<std::int64_t> ids;
  for (const char* cls : {"Plain", "Plain", "Alone", "Plain", "Alone"}) {
    ids.push_back(add_ready({.class_name = cls}));
  }
  const auto rows = claim(5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().job_id, ids[2]);
  EXPECT_EQ(exclusive_owner_.get(), rows.front().id);
  std::vector<std::int64_t> back;
  for (const auto& row : given_back_) back.push_back(row.job_id);
  EXPECT_EQ(back, (std::vector<std::int64_t>{ids[0], ids[1], ids[3], ids[4]}));
}

// Without a process id the batch still comes with each job read, and three of the six stay ready.
TEST_P(ClaimOrderTest, ABatchComesWithItsJobsAndTheGivenProcess) {
  add_standard_jobs();
  const auto rows = claim(3, std::nullopt);
  EXPECT_EQ(labels_of(rows), (Labels{"b1", "a2", "m1"}));
  for (const auto& row : rows) {
    EXPECT_EQ(row.process_id, std::nullopt);
    ASSERT_TRUE(row.job.has_value());
    EXPECT_EQ(row.job->id, row.job_id);
  }
  EXPECT_EQ(count(tables_.ready_executions), 3);
  EXPECT_EQ(count(tables_.claimed_executions), 3);
}

// A class that was never registered counts as not exclusive, so both rows are kept and the owner
// stays 0.
TEST_P(ClaimOrderTest, WithoutExclusiveClassesEveryClaimedRowIsKept) {
  register_class("Plain");
  add_ready({.class_name = "Plain"});
  add_ready({.class_name = "Unregistered"});
  EXPECT_EQ(claim(5).size(), 2u);
  EXPECT_TRUE(given_back_.empty());
  EXPECT_EQ(exclusive_owner_.get(), 0);
}

// Every test runs once for each backend from all_backends.
INSTANTIATE_TEST_SUITE_P(AllBackends, ClaimOrderTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::worker::test
