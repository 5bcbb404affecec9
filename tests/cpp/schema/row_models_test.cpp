/*
 * Tests the decoding of db::Row values into entity Model structs through from_query_result, and
 * the text that debug_text produces for them. make_row builds rows from ordered name/value pairs.
 * job_cells is a complete jobs row, and job_row_with and prefixed derive variants from it. A
 * parameterized suite lists inputs that must fail with a Decode error, such as a NULL in a
 * required column, a missing column, a prefix mismatch or a priority too large for 32 bits. The
 * other tests cover NULL optionals, timestamps stored as text, extra columns, prefixed columns
 * beside a joined table's columns, one wide row decoded by every model, and the escaping rules of
 * debug_text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/row.hpp"
#include "entities/tavrin_blocked_executions.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "entities/tavrin_failed_executions.hpp"
#include "entities/tavrin_jobs.hpp"
#include "entities/tavrin_pauses.hpp"
#include "entities/tavrin_processes.hpp"
#include "entities/tavrin_ready_executions.hpp"
#include "entities/tavrin_scheduled_executions.hpp"

namespace tavrin::entities {
namespace {

using namespace std::chrono;
using db::Null;
using db::Timestamp;
using db::Value;
using testing::HasSubstr;

// Column names share one Columns object held by a shared_ptr. Name i and value i come from the
// same pair, so column order is cell order.
db::Row make_row(std::vector<std::pair<std::string, Value>> cells) {
  auto columns = std::make_shared<db::Columns>();
  std::vector<Value> values;
  for (auto& [name, value] : cells) {
    columns->names.push_back(name);
    values.push_back(std::move(value));
  }
  return db::Row(std::move(columns), std::move(values));
}

Timestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, microseconds frac = {}) {
  // Builds the time point from sys_days plus whole hours, minutes and seconds; frac adds the
  // sub-second part, for example 120 ms for kT2.
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + frac;
}

const Timestamp kT1 = at(2024, 1, 2, 3, 4, 5);
// kT2 is one second and 120 ms after kT1, so swapping the two fields fails a comparison, and the
// fraction appears as ".120" in debug text.
const Timestamp kT2 = at(2024, 1, 2, 3, 4, 6, milliseconds{120});

std::vector<std::pair<std::string, Value>> job_cells() {
  return {{"id", std::int64_t{7}},
          {"queue_name", std::string("default")},
          {"class_name", std::string("SendMail")},
          {"arguments", Null{}},
          {"priority", std::int64_t{-3}},
          {"active_job_id", Null{}},
          {"scheduled_at", Null{}},
          {"finished_at", Null{}},
          {"concurrency_key", Null{}},
          {"created_at", kT1},
          {"updated_at", kT2}};
}

// Replaces the value of one named column and keeps its position; an unknown name leaves the row
// unchanged.
db::Row job_row_with(std::string_view column, Value value) {
  auto cells = job_cells();
  for (auto& [name, cell] : cells)
    if (name == column) cell = std::move(value);
  return make_row(std::move(cells));
}

TEST(SchemaRowModels, JobWithNullOptionalsDecodesThemAbsent) {
  // An empty prefix makes the decoder read columns under their bare names.
  const auto job = tavrin_jobs::Model::from_query_result(make_row(job_cells()), "");
  EXPECT_EQ(job, (tavrin_jobs::Model{7, "default", "SendMail", std::nullopt, -3, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt, kT1, kT2}));
}

TEST(SchemaRowModels, TimestampsStoredAsTextDecode) {
  // Text with six fractional digits must decode to the same time point as kT1, which has no
  // fraction.
  const auto job = tavrin_jobs::Model::from_query_result(
      job_row_with("finished_at", std::string("2024-01-02 03:04:05.000000")), "");
  EXPECT_EQ(job.finished_at, kT1);
}

// label names the test instance and is printed by PrintTo; decode must throw; message_part must
// appear in the error text.
struct DecodeFailure {
  std::string label;
  std::function<void()> decode;
  std::string message_part;
};

// Gives googletest a readable name for the parameter in failure output, instead of a byte dump of
// the struct.
void PrintTo(const DecodeFailure& c, std::ostream* os) { *os << c.label; }

class SchemaRowDecodeFailure : public testing::TestWithParam<DecodeFailure> {};

// Passes only if decode throws a db::DbError of kind Decode. Returning normally reaches FAIL, and
// any other exception type escapes the catch and is reported by googletest.
TEST_P(SchemaRowDecodeFailure, FailsWithADecodeError) {
  try {
    GetParam().decode();
    FAIL() << "decoded";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::Decode);
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message_part));
  }
}

// Prepends the prefix to every column name, for example turning "id" into "j_id", as columns would
// look when aliased in a join.
std::vector<std::pair<std::string, Value>> prefixed(std::string_view prefix,
                                                    std::vector<std::pair<std::string, Value>> cells) {
  for (auto& cell : cells) cell.first.insert(0, prefix);
  return cells;
}

// The last lambda uses each label as the test name, so labels must be unique identifiers. In the
// prefix_reads_only_prefixed_names case, unprefixed columns decoded with "j_" fail on j_id, which
// shows the decoder does not fall back to bare names.
INSTANTIATE_TEST_SUITE_P(
    SchemaCases, SchemaRowDecodeFailure,
    testing::Values(
        DecodeFailure{"null_updated_at",
                      [] { tavrin_jobs::Model::from_query_result(job_row_with("updated_at", Null{}), ""); },
                      R"(A null value was encountered while decoding "updated_at")"},
        DecodeFailure{"missing_updated_at",
                      [] {
                        auto cells = job_cells();
                        // Removes updated_at, the last cell, so the column is absent rather than
                        // NULL; the message only has to name the column.
                        cells.pop_back();
                        tavrin_jobs::Model::from_query_result(make_row(cells), "");
                      },
                      "updated_at"},
        DecodeFailure{"null_blocked_concurrency_key",
                      [] {
                        tavrin_blocked_executions::Model::from_query_result(
                            make_row({{"id", std::int64_t{1}},
                                      {"job_id", std::int64_t{2}},
                                      {"queue_name", std::string("q")},
                                      {"priority", std::int64_t{0}},
                                      {"concurrency_key", Null{}},
                                      {"expires_at", kT1},
                                      {"created_at", kT1}}),
                            "");
                      },
                      R"(A null value was encountered while decoding "concurrency_key")"},
        DecodeFailure{"null_prefixed_column_named_with_prefix",
                      [] {
                        auto cells = prefixed("j_", job_cells());
                        // Makes j_updated_at NULL; the expected message names the column with its
                        // prefix, as the row holds it.
                        cells.back().second = Null{};
                        tavrin_jobs::Model::from_query_result(make_row(cells), "j_");
                      },
                      R"(A null value was encountered while decoding "j_updated_at")"},
        DecodeFailure{"prefix_reads_only_prefixed_names",
                      [] { tavrin_jobs::Model::from_query_result(make_row(job_cells()), "j_"); },
                      "j_id"},
        DecodeFailure{"priority_beyond_32_bits",
                      [] {
                        // 1 << 40 fits in 64 bits but not in 32, so decoding priority must reject
                        // it rather than truncate it.
                        tavrin_jobs::Model::from_query_result(
                            job_row_with("priority", std::int64_t{1} << 40), "");
                      },
                      "priority"}),
    [](const auto& info) { return info.param.label; });

TEST(SchemaRowModels, ExtraColumnsAnywhereAreIgnored) {
  auto cells = job_cells();
  // Extra columns go at the front, in the middle and at the end. Under the empty prefix, "j_id" is
  // never read, so its non-numeric text causes no error.
  cells.insert(cells.begin(), {"total", std::int64_t{99}});
  cells.insert(cells.begin() + 5, {"other_id", Null{}});
  cells.emplace_back("j_id", std::string("not a number"));
  EXPECT_EQ(tavrin_jobs::Model::from_query_result(make_row(cells), ""),
            tavrin_jobs::Model::from_query_result(make_row(job_cells()), ""));
}

TEST(SchemaRowModels, PrefixedColumnsDecodeBesideAJoinedTable) {
  auto cells = prefixed("j_", job_cells());
  // With prefix "j_", the decoder reads id from j_id, which is 7, and ignores the bare id column
  // of 555.
  cells.emplace_back("id", std::int64_t{555});  // the other table's own id
  EXPECT_EQ(tavrin_jobs::Model::from_query_result(make_row(cells), "j_").id, 7);
}

TEST(SchemaRowModels, EveryRecordReadsItsOwnColumns) {
  // One row holds the union of every model's columns. Each model must pick out only its own
  // fields, and created_at (kT1) differs from scheduled_at and expires_at (kT2), so a mixed-up
  // field shows.
  const db::Row row = make_row({{"id", std::int64_t{1}},
                                {"job_id", std::int64_t{2}},
                                {"queue_name", std::string("q")},
                                {"priority", std::int64_t{4}},
                                {"created_at", kT1},
                                {"scheduled_at", kT2},
                                {"concurrency_key", std::string("k")},
                                {"expires_at", kT2},
                                {"process_id", Null{}},
                                {"error", std::string("{}")},
                                {"kind", std::string("Worker")},
                                {"last_heartbeat_at", kT2},
                                {"supervisor_id", std::int64_t{9}},
                                {"pid", std::int64_t{4242}},
                                {"hostname", Null{}},
                                {"metadata", std::string("{\"a\":1}")},
                                {"name", std::string("worker-1")}});
  EXPECT_EQ(tavrin_ready_executions::Model::from_query_result(row, ""),
            (tavrin_ready_executions::Model{1, 2, "q", 4, kT1}));
  EXPECT_EQ(tavrin_scheduled_executions::Model::from_query_result(row, ""),
            (tavrin_scheduled_executions::Model{1, 2, "q", 4, kT2, kT1}));
  EXPECT_EQ(tavrin_blocked_executions::Model::from_query_result(row, ""),
            (tavrin_blocked_executions::Model{1, 2, "q", 4, "k", kT2, kT1}));
  EXPECT_EQ(tavrin_claimed_executions::Model::from_query_result(row, ""),
            (tavrin_claimed_executions::Model{1, 2, std::nullopt, kT1}));
  EXPECT_EQ(tavrin_failed_executions::Model::from_query_result(row, ""),
            (tavrin_failed_executions::Model{1, 2, "{}", kT1}));
  EXPECT_EQ(tavrin_processes::Model::from_query_result(row, ""),
            (tavrin_processes::Model{1, "Worker", kT2, 9, 4242, std::nullopt, "{\"a\":1}", kT1,
                                     "worker-1"}));
  // Pauses takes id, queue_name and created_at from the same row and ignores the rest.
  EXPECT_EQ(tavrin_pauses::Model::from_query_result(row, ""), (tavrin_pauses::Model{1, "q", kT1}));
}

TEST(SchemaRowModels, JobDebugText) {
  const tavrin_jobs::Model job{7,
                               "default",
                               "Say \"hi\"\\\n",
                               std::string("[1]"),
                               -3,
                               std::nullopt,
                               at(2024, 1, 2, 3, 4, 5, microseconds{123456}),
                               std::nullopt,
                               std::string("a\tb\x01\x7f\xc2\x85\xc3\xa9"),
                               kT1,
                               kT2};
  EXPECT_EQ(job.debug_text(),
            R"(Model { id: 7, queue_name: "default", class_name: "Say \"hi\"\\\n", )"
            R"(arguments: Some("[1]"), priority: -3, active_job_id: None, )"
            R"(scheduled_at: Some(2024-01-02T03:04:05.123456), finished_at: None, )"
            R"(concurrency_key: Some("a\tb\u{1}\u{7f}\u{85})"
            "\xc3\xa9"
            R"("), created_at: 2024-01-02T03:04:05, updated_at: 2024-01-02T03:04:06.120 })");
}

TEST(SchemaRowModels, ProcessDebugTextShowsAbsentFieldsAsNone) {
  const tavrin_processes::Model process{3,           "Supervisor", at(1999, 12, 31, 23, 59, 59, microseconds{1}),
                                        std::nullopt, 77,          std::nullopt,
                                        std::nullopt, kT1,         "sup"};
  // A one-microsecond fraction prints all six digits, and every absent optional field prints as
  // None.
  EXPECT_EQ(process.debug_text(),
            R"(Model { id: 3, kind: "Supervisor", last_heartbeat_at: 1999-12-31T23:59:59.000001, )"
            R"(supervisor_id: None, pid: 77, hostname: None, metadata: None, )"
            R"(created_at: 2024-01-02T03:04:05, name: "sup" })");
}

}  // namespace
}  // namespace tavrin::entities
