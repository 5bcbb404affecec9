// Rows of the processes page: liveness, metadata and memory texts.
#include <gtest/gtest.h>

#include "control_plane/worker_rows.hpp"

namespace tavrin::control_plane {
namespace {

using namespace std::chrono_literals;

// Zero prints as "0 B" with no decimal, and other sizes print with one decimal after dividing by
// 1024 per unit. Rounding happens after the unit is picked, so 1048575 bytes is 1023.999 KiB and
// prints as "1024.0 KiB". Ties go as shown: 1.25 gives 1.2 and 1.75 gives 1.8. TiB is the top
// unit, so 2^50 bytes reads "1024.0 TiB".
TEST(WorkerRowsTest, MemoryTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},          {512, "512.0 B"},        {1023, "1023.0 B"},           {1024, "1.0 KiB"},
      {1280, "1.2 KiB"},   {1536, "1.5 KiB"},       {1792, "1.8 KiB"},            {1048575, "1024.0 KiB"},
      {150 * 1024 * 1024, "150.0 MiB"},             {1073741824, "1.0 GiB"},     {1125899906842624, "1024.0 TiB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(memory_text(bytes), text) << bytes;
}

// Builds a process row with fixed identity fields. The heartbeat doubles as the creation time, and
// the metadata is passed through as given.
entities::tavrin_processes::Model process(db::Timestamp heartbeat, std::optional<std::string> metadata) {
  entities::tavrin_processes::Model model;
  model.id = 7;
  model.kind = "Worker";
  model.name = "worker-1";
  model.pid = 42;
  model.last_heartbeat_at = heartbeat;
  model.created_at = heartbeat;
  model.metadata = std::move(metadata);
  return model;
}

// Elapsed time is cut to whole seconds toward zero: 90.5 s gives 90, and a heartbeat 2.5 s in the
// future gives -2, which still counts as alive. The threshold also loses its fraction, so 90.9 s
// acts as 90, 90 is alive and 91 is dead.
TEST(WorkerRowsTest, AliveUpToTheWholeSecondsOfTheThreshold) {
  const db::Timestamp now = db::Timestamp(1'700'000'000s);
  const struct {
    db::Timestamp heartbeat;
    Duration threshold;
    std::int64_t seconds;
    const char* status;
  } cases[] = {
      {now - 300s, Duration::seconds(300), 300, "alive"},
      {now - 301s, Duration::seconds(300), 301, "dead"},
      {now + 2500ms, Duration::seconds(300), -2, "alive"},
      {now - 90500ms, Duration{90, 900'000'000}, 90, "alive"},
      {now - 91s, Duration{90, 900'000'000}, 91, "dead"},
  };
  for (const auto& c : cases) {
    const models::WorkerInfo row = worker_row(process(c.heartbeat, std::nullopt), now, c.threshold);
    EXPECT_EQ(row.seconds_since_heartbeat, c.seconds);
    EXPECT_EQ(row.status, c.status) << c.seconds;
    // With no hostname in the metadata, the row shows "unknown".
    EXPECT_EQ(row.hostname, "unknown");
  }
}

// A key counts only with its own JSON type. Quiet must be a boolean and revision a string.
// rss_bytes must be a non-negative integer that fits 64 unsigned bits, so 1.5e6, 1024.0, "1024",
// -5 and 2^64 all give no memory. Text that is not JSON, a non-object or null metadata leaves
// every field at its default. The revision text is kept as given.
TEST(WorkerRowsTest, MetadataKeysCountOnlyWithTheirOwnType) {
  const struct {
    std::optional<std::string> metadata;
    bool quiet;
    std::optional<std::string> revision;
    std::optional<std::string> memory;
  } cases[] = {
      {R"({"quiet": true, "revision": "abc1234", "rss_bytes": 157286400})", true, "abc1234", "150.0 MiB"},
      {R"({"quiet": "true", "revision": 5, "rss_bytes": 1.5e6})", false, std::nullopt, std::nullopt},
      {R"({"rss_bytes": -5})", false, std::nullopt, std::nullopt},
      {R"({"rss_bytes": "1024"})", false, std::nullopt, std::nullopt},
      {R"({"rss_bytes": 1024.0})", false, std::nullopt, std::nullopt},
      {R"({"rss_bytes": 18446744073709551616})", false, std::nullopt, std::nullopt},
      {R"({"revision": "<script>"})", false, "<script>", std::nullopt},
      {"not json", false, std::nullopt, std::nullopt},
      {"[1, 2]", false, std::nullopt, std::nullopt},
      {std::nullopt, false, std::nullopt, std::nullopt},
  };
  // The heartbeat equals now, so every row is alive and only the metadata varies.
  const db::Timestamp now = db::now_utc();
  for (const auto& c : cases) {
    const models::WorkerInfo row = worker_row(process(now, c.metadata), now, Duration::seconds(300));
    const std::string label = c.metadata.value_or("null");
    EXPECT_EQ(row.quiet, c.quiet) << label;
    EXPECT_EQ(row.revision, c.revision) << label;
    EXPECT_EQ(row.memory, c.memory) << label;
  }
}

}  // namespace
}  // namespace tavrin::control_plane
