// The benchmark's minimal queue: rows come out oldest first, each to one
// taker only, and an empty table gives none.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

#include "query_builder/minimal_queue.hpp"
#include "support/test_databases.hpp"

namespace tavrin::query_builder::minimal_queue {
namespace {

// Each test gets a pool for its backend and a queue table whose name carries a unique prefix.
// SetUp creates the table and TearDown drops it.
class MinimalQueueTest : public ::testing::TestWithParam<db::Backend> {
 protected:
  void SetUp() override {
    pool_ = test_support::test_pool(GetParam());
    create_table(*pool_->acquire(), table_);
  }
  void TearDown() override { drop_table(*pool_->acquire(), table_); }

  std::shared_ptr<db::Pool> pool_;
  // Set when the fixture is built, before SetUp uses it.
  const std::string table_ = test_support::unique_prefix() + "_queue";
};

TEST_P(MinimalQueueTest, TakesOldestFirstUntilEmpty) {
  auto conn = pool_->acquire();
  for (const char* payload : {"a", "b", "c"}) enqueue(*conn, table_, payload);
  std::vector<std::string> taken;
  while (auto item = take(*conn, table_)) taken.push_back(item->payload);
  EXPECT_EQ(taken, (std::vector<std::string>{"a", "b", "c"}));
  // take on an emptied table gives no item.
  EXPECT_FALSE(take(*conn, table_));
}

// Four threads drain 200 rows, each on its own pooled connection, until take gives nothing. After
// sorting, a total of 200 with no two neighbours equal means every id was taken exactly once.
TEST_P(MinimalQueueTest, ConcurrentTakersNeverShareARow) {
  constexpr int kRows = 200;
  {
    auto conn = pool_->acquire();
    for (int i = 0; i < kRows; ++i) enqueue(*conn, table_, std::to_string(i));
  }
  auto drain = [&] {
    auto conn = pool_->acquire();
    std::vector<std::int64_t> ids;
    while (auto item = take(*conn, table_)) ids.push_back(item->id);
    return ids;
  };
  std::vector<std::future<std::vector<std::int64_t>>> takers;
  for (int t = 0; t < 4; ++t) takers.push_back(std::async(std::launch::async, drain));
  std::vector<std::int64_t> all;
  for (auto& taker : takers) {
    const auto ids = taker.get();
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// Instance names come from the backend.
INSTANTIATE_TEST_SUITE_P(AllBackends, MinimalQueueTest, ::testing::ValuesIn(test_support::all_backends()),
                         [](const auto& info) { return test_support::backend_param_name(info.param); });

}  // namespace
}  // namespace tavrin::query_builder::minimal_queue
