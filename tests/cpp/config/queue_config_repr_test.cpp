/*
 * Checks two kinds of text output: `utils::float_debug_text`, which writes a double as short text
 * that always carries a decimal point or an exponent, and `repr` for the config types, which sums
 * up each config without printing what it holds. The float table shows where plain digits give way
 * to an exponent. The repr tests show that absent values print as `None`, present optionals as
 * `Some(...)`, lists as counts, and that a database URL never appears.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "utils/float_text.hpp"
#include "config/queue_config_repr.hpp"

namespace tavrin::config {
namespace {

// One table row: the double to format and the exact text expected back.
struct FloatCase {
  double value;
  const char* text;
};

class FloatDebugText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatDebugText, ShortestRoundTripWithPointOrExponent) {
  EXPECT_EQ(utils::float_debug_text(GetParam().value), GetParam().text);
}

// In this table 600 still gets ".0", so whole numbers read as floats. Plain digits cover 0.0001 up
// to 1e15, while 0.00001 and 1e16 switch to an exponent with no "+" sign or padding ("1e-5",
// "1e16"). Negative zero keeps its sign, and infinities and NaN get fixed words.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatDebugText,
    ::testing::Values(FloatCase{1.0, "1.0"}, FloatCase{0.5, "0.5"}, FloatCase{0.1, "0.1"}, FloatCase{600, "600.0"},
                      FloatCase{-2.25, "-2.25"}, FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"},
                      FloatCase{123456.789, "123456.789"}, FloatCase{0.0001, "0.0001"}, FloatCase{0.00001, "1e-5"},
                      FloatCase{1.5e-7, "1.5e-7"}, FloatCase{1e15, "1000000000000000.0"}, FloatCase{1e16, "1e16"},
                      FloatCase{1.25e20, "1.25e20"}, FloatCase{std::numeric_limits<double>::infinity(), "inf"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      FloatCase{std::nan(""), "NaN"}));

TEST(QueueConfigRepr, DefaultsShowInPlaceOfAbsentValues) {
  // A default QueueConfig has the name "tavrin", no database and empty worker and dispatcher
  // lists, so both counts are 0.
  EXPECT_EQ(repr(QueueConfig{}), "QueueConfig(name=tavrin, database=None, workers=0, dispatchers=0)");
  QueueConfig two_workers;
  // Two default-constructed workers: only the count reaches the text, not their contents.
  two_workers.workers = std::vector<WorkerConfig>(2);
  EXPECT_EQ(repr(two_workers), "QueueConfig(name=tavrin, database=None, workers=2, dispatchers=0)");
  // Aggregate order is name, database, workers, dispatchers. A present database prints only as
  // "configured", so its URL stays out of the text.
  const QueueConfig full{"shop", DatabaseConfig{"postgres://u:pw@h/db"}, std::vector<WorkerConfig>{},
                         std::vector<DispatcherConfig>(3)};
  EXPECT_EQ(repr(full), "QueueConfig(name=shop, database=configured, workers=0, dispatchers=3)");
}

struct WorkerReprCase {
  WorkerConfig worker;
  const char* text;
};

class WorkerConfigRepr : public ::testing::TestWithParam<WorkerReprCase> {};

TEST_P(WorkerConfigRepr, ShowsQueuesAndOptionals) { EXPECT_EQ(repr(GetParam().worker), GetParam().text); }

// WorkerConfig rows fill selector, threads, polling_interval and a fourth field. The fourth field
// (4 in the second row) never shows in the text. An empty list prints as "[]", which differs from
// an absent selector's "None".
INSTANTIATE_TEST_SUITE_P(
    Table, WorkerConfigRepr,
    ::testing::Values(
        WorkerReprCase{{}, "WorkerConfig(queues=None, threads=None, polling_interval=None)"},
        WorkerReprCase{{QueueSelector::all(), 3, 1.0, 4}, "WorkerConfig(queues=*, threads=Some(3), polling_interval=Some(1.0))"},
        WorkerReprCase{{QueueSelector::single("mail*"), {}, 0.5, {}},
                       "WorkerConfig(queues=mail*, threads=None, polling_interval=Some(0.5))"},
        WorkerReprCase{{QueueSelector::list({"c", "p*"}), 5, {}, {}},
                       "WorkerConfig(queues=[c, p*], threads=Some(5), polling_interval=None)"},
        WorkerReprCase{{QueueSelector::list({}), {}, {}, {}},
                       "WorkerConfig(queues=[], threads=None, polling_interval=None)"}));

TEST(DispatcherConfigRepr, ShowsPollingIntervalAndBatchSize) {
  EXPECT_EQ(repr(DispatcherConfig{}), "DispatcherConfig(polling_interval=None, batch_size=None)");
  // batch_size at the largest uint64 prints every digit, so it is not passed through a double. The
  // last three aggregate fields are left out of the text.
  EXPECT_EQ(repr(DispatcherConfig{2.0, 18446744073709551615u, 1.0, true, 2}),
            "DispatcherConfig(polling_interval=Some(2.0), batch_size=Some(18446744073709551615))");
}

TEST(DatabaseConfigRepr, NeverShowsTheUrl) {
  // The URL is replaced by a fixed mask whatever it contains.
  EXPECT_EQ(repr(DatabaseConfig{"postgres://user:secret@db/app"}), "DatabaseConfig(url='***')");
}

}  // namespace
}  // namespace tavrin::config
