/*
 * Checks how identifiers are fitted to each backend's length limit and how table-name prefixes are
 * vetted. fit_identifier leaves a name within the limit unchanged. The cases place that limit at
 * 63 bytes for PostgreSQL and 64 characters for MySQL, and SQLite keeps even 500 bytes. A longer
 * name is cut to exactly the limit, keeping the start of the original and ending in an underscore
 * and eight hex digits. check_table_names builds the table names from a prefix and refuses a
 * prefix that would overrun the limit or holds a NUL.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "error/error.hpp"
#include "query_builder/identifier_length.hpp"
#include "query_builder/table_name_check.hpp"
#include "utils/utf8.hpp"

namespace tavrin::query_builder {
namespace {

using db::Backend;

// Builds multi-byte names: é is two bytes in UTF-8, so repeat("é", 64) is 64 characters but 128
// bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(IdentifierLength, NamesThatFitAreKept) {
  for (Backend backend : {Backend::Postgres, Backend::MySql, Backend::Sqlite}) {
    EXPECT_EQ(fit_identifier(backend, "idx_tavrin_jobs_queue_priority"), "idx_tavrin_jobs_queue_priority");
  }
  EXPECT_EQ(fit_identifier(Backend::Postgres, std::string(63, 'a')), std::string(63, 'a'));
  EXPECT_EQ(fit_identifier(Backend::MySql, std::string(64, 'a')), std::string(64, 'a'));
  // MySQL counts characters: 64 two-byte letters fit.
  EXPECT_EQ(fit_identifier(Backend::MySql, repeat("é", 64)), repeat("é", 64));
  EXPECT_EQ(fit_identifier(Backend::Sqlite, std::string(500, 'a')), std::string(500, 'a'));
}

// In the last check, "i" plus 40 é is 81 bytes. With 9 bytes kept for the suffix, the head gets at
// most 54. "i" plus 26 é is 53 bytes and a 27th é would need 55, so the result is 53 + 9 = 62
// bytes.
TEST(IdentifierLength, LongNamesAreCutToTheLimitWithAHashOfTheWholeName) {
  struct Case {
    Backend backend;
    std::string name;
  };
  // This head is 92 bytes, beyond both limits, so names that differ only after it keep the same
  // cut head and only the suffix can tell them apart.
  const std::string shared_head = "idx_" + std::string(70, 'p') + "_ready_executions_";
  for (const Case& c : {Case{Backend::Postgres, shared_head + "priority_job"},
                        Case{Backend::MySql, shared_head + "priority_job"},
                        Case{Backend::Postgres, "idx_" + repeat("é", 40) + "_jobs_kind"},
                        Case{Backend::MySql, "idx_" + repeat("é", 70) + "_jobs_kind"}}) {
    const std::string fitted = fit_identifier(c.backend, c.name);
    // identifier_length counts bytes on PostgreSQL and characters on MySQL, so the é cases differ
    // in byte size yet each lands exactly on its limit.
    EXPECT_EQ(identifier_length(c.backend, fitted), *max_identifier_length(c.backend)) << fitted;
    EXPECT_TRUE(is_valid_utf8(fitted)) << fitted;
    // The suffix is an underscore and eight lowercase hex digits, nine ASCII bytes, which is why
    // the next line compares all but the last 9.
    EXPECT_THAT(fitted, testing::MatchesRegex(".*_[0-9a-f]{8}"));
    EXPECT_EQ(c.name.substr(0, fitted.size() - 9), fitted.substr(0, fitted.size() - 9));
    // The same input must yield the same name on every call.
    EXPECT_EQ(fit_identifier(c.backend, c.name), fitted);  // stable
  }
  // Two names alike up to far beyond the limit stay apart.
  EXPECT_NE(fit_identifier(Backend::Postgres, shared_head + "priority_job"),
            fit_identifier(Backend::Postgres, shared_head + "queue_priority_job"));
  // A multi-byte character that does not fit whole is left out whole.
  EXPECT_EQ(identifier_length(Backend::Postgres, fit_identifier(Backend::Postgres, "i" + repeat("é", 40))), 62u);
}

// The error names the table with the "_scheduled_executions" suffix, which is 21 bytes. On
// PostgreSQL 42 + 21 = 63 passes, 43 + 21 = 64 fails, and 22 é give 44 + 21 = 65 bytes. MySQL
// counts characters, so 43 é (86 bytes) pass and only 44 + 21 = 65 characters fail. A NUL is
// refused on every backend, even SQLite, which takes 300 bytes.
TEST(TableNameCheck, RefusesNamesTheBackendWouldCutOrCannotHold) {
  struct Case {
    Backend backend;
    std::string prefix;
    std::string error;  // empty: accepted
  };
  const std::string p42(42, 'p');
  const std::string p43(43, 'p');
  const std::string p44(44, 'p');
  for (const Case& c : {
           Case{Backend::Postgres, p42, ""},
           Case{Backend::Postgres, p43,
                "table_name_prefix is too long for PostgreSQL: the table name '" + p43 +
                    "_scheduled_executions' would have 64 bytes, the limit is 63"},
           Case{Backend::Postgres, repeat("é", 22), "table_name_prefix is too long for PostgreSQL: the table name '" +
                                                       repeat("é", 22) +
                                                       "_scheduled_executions' would have 65 bytes, the limit is 63"},
           Case{Backend::MySql, p43, ""},
           Case{Backend::MySql, repeat("é", 43), ""},
           Case{Backend::MySql, p44,
                "table_name_prefix is too long for MySQL: the table name '" + p44 +
                    "_scheduled_executions' would have 65 characters, the limit is 64"},
           Case{Backend::Sqlite, std::string(300, 'p'), ""},
           Case{Backend::Sqlite, std::string("a\0b", 3), "table_name_prefix must not contain a NUL character"},
           Case{Backend::Postgres, std::string("a\0b", 3), "table_name_prefix must not contain a NUL character"},
           Case{Backend::MySql, std::string("\0", 1), "table_name_prefix must not contain a NUL character"},
       }) {
    const TableConfig tables = TableConfig::with_prefix(c.prefix);
    if (c.error.empty()) {
      EXPECT_NO_THROW(check_table_names(c.backend, tables)) << c.prefix;
      continue;
    }
    try {
      check_table_names(c.backend, tables);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted " << c.prefix;
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.kind(), TavrinError::Kind::InvalidArgument);
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

// ElementsAre checks both the count and the order of the names names() returns.
TEST(TableNameCheck, TheNamesAreTheElevenTables) {
  const TableConfig t = TableConfig::with_prefix("app");
  EXPECT_THAT(t.names(), testing::ElementsAre(t.jobs, t.ready_executions, t.claimed_executions,
                                              t.scheduled_executions, t.failed_executions, t.blocked_executions,
                                              t.recurring_executions, t.recurring_tasks, t.pauses, t.processes,
                                              t.semaphores));
}

}  // namespace
}  // namespace tavrin::query_builder
