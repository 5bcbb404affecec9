// Enqueues wake the workers of queues that got ready jobs with a NOTIFY on
// the application's channel, after the commit and at most once per queue per
// throttle interval. PostgreSQL only: elsewhere workers poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/enqueue_fixture.hpp"
#include "db/pg_listen_connection.hpp"
#include "logging/capture.hpp"
#include "notify/sender.hpp"

namespace tavrin::core::test {
namespace {

using namespace std::chrono_literals;

class EnqueueNotifyTest : public EnqueueTest {
 protected:
  void SetUp() override {
    EnqueueTest::SetUp();
    ctx_->app_name = "App_" + prefix_;  // a channel of this test's own, capital letter kept
    listener_ = db::PgListenConnection::connect(test_support::test_config(db::Backend::Postgres));
    listener_->listen(notify::channel_name(ctx_->app_name));
  }

  // The payloads received until `n` arrived or `wait` ran out; then a short
  // wait more, so that a notification too many shows.
  std::vector<std::string> payloads(std::size_t n, std::chrono::milliseconds wait = 5s) {
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto grace = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < std::min(deadline, grace)) {
      listener_->consume_input();
      for (auto& notification : listener_->take_notifications()) out.push_back(std::move(notification.payload));
      if (out.size() >= n && grace == std::chrono::steady_clock::time_point::max()) {
        grace = std::chrono::steady_clock::now() + 300ms;
      }
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  std::string queue(std::string_view name) const { return prefix_ + "_" + std::string(name); }

  std::unique_ptr<db::PgListenConnection> listener_;
};

TEST_P(EnqueueNotifyTest, OnlyReadyJobsNotifyOncePerQueueAndInterval) {
  tavrin_->perform_later(record(queue("mail")), db::now_utc());
  tavrin_->perform_later(record(queue("mail")), db::now_utc());  // within the interval: throttled
  JobRecord later = record(queue("later"));
  later.scheduled_at += 1h;
  tavrin_->perform_later(later, db::now_utc());
  take_slots(queue("key"), 1, 1);
  JobRecord blocked = record(queue("blocked"));
  blocked.concurrency_key = queue("key");
  tavrin_->perform_later(blocked, db::now_utc());

  auto jobs = std::make_shared<std::vector<PreparedJob>>();
  for (const char* name : {"a", "b", "a"}) jobs->push_back(prepared(queue(name)));
  tavrin_->perform_all_later(jobs, db::now_utc());

  auto got = payloads(3);
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected{queue("mail"), queue("a"), queue("b")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_P(EnqueueNotifyTest, NothingIsSentWithNotificationsOff) {
  ctx_->settings.use_listen_notify = false;
  tavrin_->perform_later(record(queue("off")), db::now_utc());
  tavrin_->perform_all_later(std::make_shared<std::vector<PreparedJob>>(1, prepared(queue("off-bulk"))), db::now_utc());
  EXPECT_TRUE(payloads(1, 500ms).empty());
}

TEST_P(EnqueueNotifyTest, AFailedNotifyIsLoggedAndTheJobStaysEnqueued) {
  // PostgreSQL refuses payloads of 8000 bytes and more; the queue name is one.
  const std::string long_queue = queue(std::string(9000, 'q'));
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  const auto row = tavrin_->perform_later(record(long_queue), db::now_utc());
  EXPECT_EQ(destination_of(row.id), JobDestination::Ready);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Failed to send NOTIFY on channel"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Failed to send NOTIFY: Database error: "), std::string::npos) << lines[1];
}

TEST_P(EnqueueNotifyTest, ALongApplicationNameReachesAListenerOfTheWholeName) {
  // 20 bytes, then 2-byte characters: the server cuts the 63-byte limit
  // before the character that would cross it.
  std::string app = "App_" + prefix_;
  app.resize(20, 'x');
  for (int i = 0; i < 30; ++i) app += "\u00fc";
  ctx_->app_name = app;
  auto listener = db::PgListenConnection::connect(test_support::test_config(db::Backend::Postgres));
  listener->listen(app + "_jobs");
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  tavrin_->perform_later(record(queue("long")), db::now_utc());
  std::vector<db::PgNotification> got;
  for (int tries = 0; tries < 500 && got.empty(); ++tries) {
    std::this_thread::sleep_for(10ms);
    listener->consume_input();
    got = listener->take_notifications();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, queue("long"));
  EXPECT_EQ(got[0].channel, app.substr(0, 62));
  EXPECT_TRUE(capture.lines().empty()) << capture.lines()[0];
}

INSTANTIATE_TEST_SUITE_P(Postgres, EnqueueNotifyTest, ::testing::Values(db::Backend::Postgres),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::core::test
