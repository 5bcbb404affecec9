// The query record of the list pages, the queue slug, the SQL clean-up, the
// time formats and the template form of the view records.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "control_plane/control_plane.hpp"
#include "control_plane/models.hpp"
#include "control_plane/utils.hpp"

namespace tavrin::control_plane {
namespace {

using models::Pagination;

// Returns either the parsed record or the error text from from_query.
std::variant<Pagination, std::string> read(std::string_view query) {
  const auto decoded = http::decode_query(query);
  return Pagination::from_query(decoded.values, decoded.repeated_keys);
}

struct PaginationCase {
  std::string query;
  std::uint64_t page;
  std::optional<std::string> class_name;
  std::optional<std::string> queue_name;
};

TEST(PaginationTest, ReadsThePageAndTheFilters) {
  // A missing page or page=0 gives page 1; a filter present with an empty value is "", which
  // differs from an absent one.
  const PaginationCase cases[] = {
      {"", 1, std::nullopt, std::nullopt},
      {"page=0", 1, std::nullopt, std::nullopt},
      {"page=3", 3, std::nullopt, std::nullopt},
      {"page=2&extra=1&hours=24", 2, std::nullopt, std::nullopt},
      // Keys it does not read are ignored, also when repeated.
      {"utm=a&page=2&utm=b&hours=1&hours=24", 2, std::nullopt, std::nullopt},
      {"class_name=Mail%20Job&queue_name=", 1, "Mail Job", ""},
      {"class_name=Mail+Job", 1, "Mail Job", std::nullopt},
      // Values are decoded as forms are: a bad escape stays, invalid UTF-8 is replaced.
      {"class_name=%zz&queue_name=%", 1, "%zz", "%"},
      {"class_name=Bad%FF", 1, "Bad\xEF\xBF\xBD", std::nullopt},
      {"utm=%FF&x=%zz&%FF=1&page=2", 2, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = read(c.query);
    ASSERT_TRUE(std::holds_alternative<Pagination>(result)) << std::get<std::string>(result);
    const auto& p = std::get<Pagination>(result);
    EXPECT_EQ(p.page, c.page);
    EXPECT_EQ(p.class_name, c.class_name);
    EXPECT_EQ(p.queue_name, c.queue_name);
    // None of the keys read here sets the other four filters.
    EXPECT_FALSE(p.status || p.since || p.until || p.error_like);
  }
}

TEST(PaginationTest, RefusesWhatIsNoPageOrAKeyGivenTwice) {
  const std::pair<std::string, std::string> cases[] = {
      {"page=x", "invalid digit found in string"},
      {"page=%zz", "invalid digit found in string"},
      {"page=%FF", "invalid digit found in string"},
      {"page=-1", "invalid digit found in string"},
      {"page=+1", "invalid digit found in string"},
      {"page=", "cannot parse integer from empty string"},
      {"page=18446744073709551616", "number too large to fit in target type"},
      {"page=1&page=2", "duplicate field `page`"},
      {"page=1&page=1", "duplicate field `page`"},
      {"class_name=a&queue_name=b&class_name=a", "duplicate field `class_name`"},
      {"queue_name=&queue_name=", "duplicate field `queue_name`"},
      {"status=a&status=b", "duplicate field `status`"},
      {"since=a&since=b", "duplicate field `since`"},
      {"until=a&until=b", "duplicate field `until`"},
      {"error_like=a&error_like=b", "duplicate field `error_like`"},
      {"utm=a&utm=b&page=1&page=2", "duplicate field `page`"},
  };
  for (const auto& [query, reason] : cases) {
    SCOPED_TRACE(query);
    const auto result = read(query);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), reason);
  }
}

TEST(PaginationTest, DebugTextNamesEveryField) {
  Pagination p;
  p.queue_name = "mail";
  // Optionals print as None or Some(...) with the string quoted.
  EXPECT_EQ(p.debug_text(),
            "Pagination { page: 1, class_name: None, queue_name: Some(\"mail\"), status: None, since: None, "
            "until: None, error_like: None }");
}

TEST(QueueSlugTest, EscapesEveryByteOutsideTheIdCharacters) {
  // Letters, digits, "_" and "-" stay as they are; every other byte, each UTF-8 byte separately,
  // becomes "%" plus two uppercase hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {"mail_high-2", "mail_high-2"}, {"a.b", "a%2Eb"},   {"a b", "a%20b"},
      {"caf\xC3\xA9", "caf%C3%A9"},     {"", ""},           {"%/\n", "%25%2F%0A"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(models::queue_slug(name), slug) << name;
}

TEST(CleanSqlTest, PutsAStatementOnOneLine) {
  // Each line loses its indentation and the lines are joined with one space, so a blank line
  // leaves two spaces and a leading break leaves one; a final line break, "\r\n" included, adds
  // nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT *\n    FROM jobs\n    WHERE id = 1", "SELECT * FROM jobs WHERE id = 1"},
      {"SELECT *\n\nFROM jobs", "SELECT *  FROM jobs"},
      {"SELECT *\r\nFROM jobs\r\n", "SELECT * FROM jobs"},
      {"\nSELECT 1", " SELECT 1"},
      {"SELECT 1\n", "SELECT 1"},
      {"", ""},
  };
  for (const auto& [sql, line] : cases) EXPECT_EQ(utils::clean_sql(sql), line) << sql;
}

TEST(FormattingTest, StoredTimesPrintWithoutFractionsOrZone) {
  using namespace std::chrono;
  // 09:05 plus 0.123456 s.
  const db::Timestamp time = sys_days{2025y / March / 7} + 9h + 5min + 123456us;
  // Fractions of a second are dropped and no zone is written.
  EXPECT_EQ(ControlPlane::format_naive_datetime(time), "2025-03-07 09:05:00");
  EXPECT_EQ(ControlPlane::format_optional_datetime(time), "2025-03-07 09:05:00");
  EXPECT_EQ(ControlPlane::format_optional_datetime(std::nullopt), std::nullopt);
}

TEST(ViewRecordTest, AnAbsentOptionalIsNull) {
  // The QueueInfo fields are name, slug, jobs_count, status and concurrency_limit; the absent
  // limit becomes null.
  const nlohmann::json queue = models::QueueInfo{"mail", "mail", 3, "active", std::nullopt};
  EXPECT_EQ(queue, nlohmann::json::parse(
                       R"({"name":"mail","slug":"mail","jobs_count":3,"status":"active","concurrency_limit":null})"));
  models::JobDetailsInfo job;
  job.execution_history.push_back({1, "2025-03-07 09:05:00", "failed", "boom"});
  const nlohmann::json details = job;
  EXPECT_TRUE(details.at("failed_at").is_null());
  EXPECT_TRUE(details.at("execution_id").is_null());
  EXPECT_EQ(details.at("execution_history")[0].at("error"), "boom");
  // A default JobDetailsInfo serialises all 22 keys, with null for each unset optional.
  EXPECT_EQ(details.size(), 22u);
}

}  // namespace
}  // namespace tavrin::control_plane
