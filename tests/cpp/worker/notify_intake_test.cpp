// Which notifications wake the worker, and how waiting ones are taken at once.
#include <gtest/gtest.h>

#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"
#include "worker/notify_intake.hpp"

namespace tavrin::worker {
namespace {

using config::QueueSelector;

using test_support::count_logged;

// One row of the table below: the worker's queue selector (nullopt when none is set), the raw
// payload, and whether it should wake the worker.
struct NotifyCase {
  std::optional<QueueSelector> queues;
  std::string payload;
  bool handled;
};

TEST(WorkerNotifyIntake, APayloadWakesTheWorkerWhenItNamesOneOfItsQueues) {
  // An exact name plus a prefix pattern.
  const auto critical_and_mail = QueueSelector::list({"critical", "mail*"});
  // Matching is case-sensitive and exact ("Critical" and "critical " fail), "mail*" takes any name
  // starting with mail, a JSON payload is judged by its queue field, JSON that cannot be parsed
  // still wakes the worker, and all(), nullopt and "*" accept anything, even an empty payload.
  const NotifyCase cases[] = {
      {critical_and_mail, "critical", true},
      {critical_and_mail, "mail_low", true},
      {critical_and_mail, "mailer", true},
      {critical_and_mail, "Critical", false},
      {critical_and_mail, "default", false},
      {critical_and_mail, R"({"queue":"critical","event":"enqueued"})", true},
      {critical_and_mail, R"({"queue":"default","event":"enqueued"})", false},
      {critical_and_mail, "{not json", true},
      {QueueSelector::single("critical"), "critical", true},
      {QueueSelector::single("critical"), "critical ", false},
      {QueueSelector::all(), "", true},
      {QueueSelector::all(), "anything", true},
      {std::nullopt, "anything", true},
      {QueueSelector::list({"*"}), "anything", true},
  };
  for (const auto& c : cases) EXPECT_EQ(should_handle_notify(c.queues, c.payload), c.handled) << c.payload;
}

TEST(WorkerNotifyIntake, AnUnreadableJsonPayloadIsLoggedWithItsError) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=warn"));
  EXPECT_TRUE(should_handle_notify(QueueSelector::single("critical"), "{not json"));
  // The warning quotes the payload, and the parse error follows after the colon.
  EXPECT_EQ(count_logged(log, "Failed to parse legacy JSON NOTIFY '{not json': "), 1u);
}

// Draining returns how many payloads it took without blocking: all four the first time, none once
// empty, and none after the channel is closed.
TEST(WorkerNotifyIntake, DrainingTakesWhatWaitsWithoutWaiting) {
  notify::PayloadChannel channel(200);
  for (const char* payload : {"a", "b", "c", "d"}) channel.try_send(payload);
  EXPECT_EQ(drain_pending_notifies(channel), 4u);
  EXPECT_EQ(drain_pending_notifies(channel), 0u);
  channel.close();
  EXPECT_EQ(drain_pending_notifies(channel), 0u);
}

// SQLite never starts a listener even with LISTEN/NOTIFY enabled, and PostgreSQL with it disabled
// starts none either; each case logs its own reason once.
TEST(WorkerNotifyIntake, OnlyPostgresWithListeningOnStartsAListener) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=info"));
  auto sqlite = test_support::test_context(test_support::test_pool(db::Backend::Sqlite), {});
  sqlite->settings.use_listen_notify = true;
  EXPECT_FALSE(setup_notify_listener(sqlite));
  EXPECT_EQ(count_logged(log, "Non-PostgreSQL database detected, using polling only"), 1u);

  auto postgres = test_support::test_context(test_support::test_pool(db::Backend::Postgres), {});
  postgres->settings.use_listen_notify = false;
  EXPECT_FALSE(setup_notify_listener(postgres));
  EXPECT_EQ(count_logged(log, "LISTEN/NOTIFY disabled by config, using polling only"), 1u);
}

}  // namespace
}  // namespace tavrin::worker
