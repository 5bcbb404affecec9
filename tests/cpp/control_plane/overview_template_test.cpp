// The overview template: escaped chart data, change lines, links and the
// empty states, under a bare layout.
#include <gtest/gtest.h>

#include "control_plane/control_plane.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::control_plane {
namespace {

// Lists only two templates, serves base.html as a bare content block so the output holds only the
// overview's own markup, and reads overview.html from the embedded set. A plane over an SQLite
// test pool renders it. A status other than 200 fails the calling test and shows the body, but the
// body is returned either way.
std::string render_overview(nlohmann::json context) {
  const auto embedded = TemplateSource::embedded();
  const TemplateSource source{[] { return std::vector<std::string>{"base.html", "overview.html"}; },
                              [embedded](std::string_view name) -> std::optional<std::string> {
                                if (name == "base.html") return std::string("{% block content %}{% endblock %}");
                                return embedded.content(name);
                              }};
  const ControlPlane plane(
      test_support::test_context(test_support::test_pool(db::Backend::Sqlite), query_builder::TableConfig()), source);
  const PageResult page = plane.render_template("overview.html", context);
  EXPECT_EQ(page.status, 200u) << page.body;
  return page.body;
}

// Chart values arrive as JSON already serialised to strings, because the template writes them into
// attributes. The queue name "a/b c" exercises both URL encoding and HTML escaping. The empty
// recent_failed_jobs exercises the empty state.
nlohmann::json page_keys() {
  return {{"total_jobs_processed", 9},
          {"jobs_processed_change", -12},
          {"avg_job_duration", "1.5m"},
          {"avg_duration_change", 0},
          {"active_workers", 2},
          {"active_workers_change", 3},
          {"failed_jobs_rate", 52},
          {"failed_rate_change", 41},
          {"time_labels", R"(["14:37"])"},
          {"jobs_processed_data", "[9]"},
          {"job_types_labels", R"(["It's<b>","Mailer"])"},
          {"job_types_data", "[3,9]"},
          {"queue_stats", nlohmann::json::array({{{"name", "a/b c"},
                                                   {"jobs_processed", 1},
                                                   {"avg_duration", "N/A"},
                                                   {"failed_rate", 0},
                                                   {"status", "paused"}}})},
          {"recent_failed_jobs", nlohmann::json::array()},
          {"active_page", "overview"}};
}

TEST(OverviewTemplateTest, ChartDataStaysInsideItsAttribute) {
  const std::string html = render_overview(page_keys());
  // Quotes, the apostrophe and the angle brackets in the labels are all entity-escaped, so the
  // JSON can neither close the single-quoted attribute nor open a tag.
  EXPECT_NE(html.find(R"(data-job-types-labels='[&quot;It&#x27;s&lt;b&gt;&quot;,&quot;Mailer&quot;]')"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(data-time-labels='[&quot;14:37&quot;]')"), std::string::npos);
  // Data made only of numbers and commas has nothing to escape, so it passes through unchanged.
  EXPECT_NE(html.find(R"(data-job-types-data='[3,9]')"), std::string::npos);
}

TEST(OverviewTemplateTest, FiguresLinksAndEmptyStates) {
  const std::string html = render_overview(page_keys());
  // A change of -12 shows as a down arrow with 12%, and +3 workers shows as an up arrow with no
  // percent sign before the "<". Zero reads "No change". The queue link percent-encodes "/" and
  // the space into one path segment, while the link text only HTML-escapes the "/".
  for (const char* expected : {"↓ 12%", "↑ 3<", "No change", "52%", "href=\"/queues/a%2Fb%20c\"", ">a&#x2F;b c<",
                               "Paused", "No failed jobs in the selected time period"})
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  // With no recent failures, the link to all failed jobs is left out entirely.
  EXPECT_EQ(html.find("View all failed jobs"), std::string::npos);
}

TEST(OverviewTemplateTest, RecentFailuresAreListedWithTheirLinks) {
  nlohmann::json keys = page_keys();
  keys["recent_failed_jobs"] = nlohmann::json::array(
      {{{"id", 42}, {"class_name", "Mailer"}, {"queue_name", "mail"}, {"failed_at", "2026-03-10 10:48:20"},
        {"error", std::string(60, 'x') + "<script>"}}});
  const std::string html = render_overview(keys);
  for (const char* expected : {"href=\"/jobs/42\"", "View all failed jobs →", "data-localtime-datetime-value=\"2026-03-10 10:48:20\"",
                               "&lt;script&gt;"})
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  // The bare layout adds no markup, so a raw tag here could only come from the overview or from an
  // unescaped error.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::control_plane
