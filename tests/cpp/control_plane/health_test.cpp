// The health document in each state of the process table.
#include <gtest/gtest.h>

#include <chrono>

#include "control_plane/health.hpp"

namespace tavrin::control_plane::handlers::health {
namespace {

using namespace std::chrono_literals;

// A fixed instant, so every heartbeat age below is exact.
const db::Timestamp kNow = db::Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10)) + 12h;
// With a 300 s threshold, an age of exactly 300 s still counts as alive and 301 s does not.
const Duration kThreshold = Duration::seconds(300);

// Turns each age into a heartbeat stamped that long before kNow. A negative age gives a heartbeat
// after kNow.
HealthFigures with_heartbeats(std::vector<std::pair<std::string, std::chrono::seconds>> ages) {
  HealthFigures figures;
  for (const auto& [kind, age] : ages) figures.heartbeats.push_back({kind, kNow - age});
  return figures;
}

// Going by the cases, any stale worker or no processes at all gives "unavailable", and a fresh
// Supervisor does not change that. A stale scheduler beside a fresh worker gives only "degraded".
// One fresh worker out of two is enough for "healthy".
TEST(HealthDocumentTest, StatusFollowsTheProcessKinds) {
  const std::tuple<const char*, std::vector<std::pair<std::string, std::chrono::seconds>>, const char*> cases[] = {
      {"no processes", {}, "unavailable"},
      {"scheduler and dispatcher", {{"Scheduler", 5s}, {"Dispatcher", 5s}}, "healthy"},
      {"stale worker", {{"Worker", 301s}, {"Dispatcher", 5s}}, "unavailable"},
      {"one fresh worker of two", {{"Worker", 900s}, {"Worker", 10s}}, "healthy"},
      {"stale scheduler", {{"Worker", 10s}, {"Scheduler", 301s}}, "degraded"},
      {"exactly at the threshold", {{"Worker", 300s}}, "healthy"},
      {"a second past it", {{"Worker", 301s}, {"Supervisor", 1s}}, "unavailable"},
  };
  for (const auto& [name, ages, status] : cases)
    EXPECT_EQ(health_document(with_heartbeats(ages), kNow, kThreshold)["status"], status) << name;
}

TEST(HealthDocumentTest, TheDocumentHasSortedKeysAndFractionalLatencies) {
  // The two workers merge into one "worker" entry that reports the freshest age, 10. The
  // dispatcher's heartbeat lies 3 s in the future and shows as -3 while still alive.
  HealthFigures figures = with_heartbeats({{"Worker", 900s}, {"Worker", 10s}, {"Dispatcher", -3s}});
  figures.jobs = {.ready = 1, .in_progress = 2, .scheduled = 3, .blocked = 4, .failed = 5};
  // The claim is 1.5007 s old but is printed as 1.5. With no pending time given, pending_seconds
  // is 0.0. The dump lists every key in name order.
  figures.oldest_claimed = kNow - 1500ms - 700us;
  EXPECT_EQ(health_document(figures, kNow, kThreshold).dump(),
            R"({"jobs":{"blocked":4,"failed":5,"in_progress":2,"ready":1,"scheduled":3},)"
            R"("latency":{"pending_seconds":0.0,"processing_seconds":1.5},)"
            R"("processes":{"dispatcher":{"alive":true,"last_heartbeat_seconds_ago":-3},)"
            R"("worker":{"alive":true,"last_heartbeat_seconds_ago":10}},"status":"healthy","version":"0.3.14"})");
}

}  // namespace
}  // namespace tavrin::control_plane::handlers::health
