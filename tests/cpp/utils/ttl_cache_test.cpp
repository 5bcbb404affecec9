// The TTL cache: expiry on its own clock, one load per key, failures not kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "utils/ttl_cache.hpp"

namespace tavrin::utils {
namespace {

using namespace std::chrono_literals;

struct ManualTime {
  std::chrono::steady_clock::time_point now{};
  TtlCache<int, std::string>::Clock clock() {
    return [this] { return now; };
  }
};

TEST(TtlCacheTest, AnEntryLivesItsTimeFromWhenItWasStored) {
  ManualTime time;
  TtlCache<int, std::string> cache(600s, time.clock());
  int loads = 0;
  const auto load = [&] { return "v" + std::to_string(++loads); };

  EXPECT_EQ(cache.get_or_load(1, load), "v1");
  time.now += 599s;
  EXPECT_EQ(cache.get_or_load(1, load), "v1");  // reading does not extend it
  EXPECT_EQ(cache.live_count(), 1u);
  time.now += 1s;
  EXPECT_EQ(cache.live_count(), 0u);
  EXPECT_EQ(cache.get_or_load(1, load), "v2");
  EXPECT_EQ(cache.get_or_load(2, load), "v3");  // keys are independent
  EXPECT_EQ(loads, 3);
}

TEST(TtlCacheTest, AFailedLoadIsNotKeptAndLeavesOtherKeysAlone) {
  ManualTime time;
  TtlCache<int, std::string> cache(600s, time.clock());
  EXPECT_EQ(cache.get_or_load(2, [] { return std::string("kept"); }), "kept");
  EXPECT_THROW(cache.get_or_load(1, []() -> std::string { throw std::runtime_error("down"); }), std::runtime_error);
  EXPECT_EQ(cache.get_or_load(1, [] { return std::string("loaded"); }), "loaded");
  EXPECT_EQ(cache.get_or_load(2, []() -> std::string { throw std::runtime_error("not called"); }), "kept");
}

// The second caller arrives while the first load runs: it waits for that
// load and gets its value, whichever moment it arrives at, never loading itself.
TEST(TtlCacheTest, CallersOfOneKeyShareOneLoad) {
  for (const bool fails : {false, true}) {
    TtlCache<int, std::string> cache(600s);
    std::atomic<bool> second_started{false};
    std::atomic<int> loads{0};
    std::string second_result;
    bool second_failed = false;
    std::thread second;
    const auto first_load = [&] {
      ++loads;
      second = std::thread([&] {
        second_started = true;
        try {
          second_result = cache.get_or_load(7, [&] {
            ++loads;
            return std::string("second");
          });
        } catch (const std::runtime_error&) {
          second_failed = true;
        }
      });
      while (!second_started) std::this_thread::yield();
      std::this_thread::sleep_for(20ms);  // lets the second caller reach the wait; the outcome holds either way
      if (fails) throw std::runtime_error("down");
      return std::string("first");
    };
    if (fails)
      EXPECT_THROW(cache.get_or_load(7, first_load), std::runtime_error);
    else
      EXPECT_EQ(cache.get_or_load(7, first_load), "first");
    second.join();
    if (fails) {
      // The second caller either shared the failure or, arriving after it, loaded anew.
      EXPECT_TRUE(second_failed || (second_result == "second" && loads == 2));
    } else {
      EXPECT_EQ(second_result, "first");
      EXPECT_EQ(loads, 1);
    }
  }
}

}  // namespace
}  // namespace tavrin::utils
