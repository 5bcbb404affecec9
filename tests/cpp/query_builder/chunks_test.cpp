// Cutting id lists into statements within the bound-value limit.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "query_builder/chunks.hpp"

namespace tavrin::query_builder {
namespace {

// One parameter row: how many items to cut, the largest piece allowed, and the length of each
// piece expected, in callback order.
struct ChunkCase {
  std::size_t items;
  std::size_t size;
  std::vector<std::size_t> pieces;
};

class ForEachChunk : public ::testing::TestWithParam<ChunkCase> {};

// The items are 0..n-1, so joining every piece in callback order must rebuild the input exactly; a
// skipped, repeated or reordered item shows up as a difference in `seen`.
TEST_P(ForEachChunk, CoversEveryItemOnceInOrder) {
  const auto& c = GetParam();
  std::vector<int> items(c.items);
  std::iota(items.begin(), items.end(), 0);
  std::vector<std::size_t> pieces;
  std::vector<int> seen;
  for_each_chunk(std::span<const int>(items), c.size, [&](std::span<const int> piece) {
    pieces.push_back(piece.size());
    seen.insert(seen.end(), piece.begin(), piece.end());
  });
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_EQ(seen, items);
}

// For example, 7 items at size 3 give pieces 3, 3, 1, while 0 items give no callback at all, hence
// the empty expectation.
INSTANTIATE_TEST_SUITE_P(Sizes, ForEachChunk,
                         ::testing::Values(ChunkCase{0, 3, {}}, ChunkCase{1, 3, {1}}, ChunkCase{3, 3, {3}},
                                           ChunkCase{4, 3, {3, 1}}, ChunkCase{7, 3, {3, 3, 1}},
                                           ChunkCase{5, 1, {1, 1, 1, 1, 1}}));

// Each piece holds at most 3 items and at most 10 summed bytes, and the size function makes each
// item's byte count equal to its own value.
TEST(ForEachChunkWithin, EndsAPieceBeforeItsBytesPassTheBudget) {
  const std::vector<std::size_t> sizes{4, 4, 4, 9, 1, 1, 20, 2};
  std::vector<std::size_t> pieces;
  for_each_chunk_within(std::span<const std::size_t>(sizes), 3, 10, [](std::size_t s) { return s; },
                        [&](std::span<const std::size_t> piece) { pieces.push_back(piece.size()); });
  // [4,4] then 4 alone (9 would pass 10), [9,1], [1] (20 alone is too big but a piece holds one), [20], [2].
  EXPECT_EQ(pieces, (std::vector<std::size_t>{2, 1, 2, 1, 1, 1}));
}

// With one argument the result is the backend's whole bound-value limit; with a per-row width it
// is the number of whole rows that fit, the limit divided by the width and rounded down.
TEST(ChunkSize, WholeRowsWithinTheLimit) {
  EXPECT_EQ(chunk_size(db::Backend::Sqlite), 999u);
  EXPECT_EQ(chunk_size(db::Backend::Postgres), 65535u);
  EXPECT_EQ(chunk_size(db::Backend::Sqlite, 4), 249u);  // 996 values; a 250th row would need 1000
}

}  // namespace
}  // namespace tavrin::query_builder
