// The embedded tables and the lookups over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_plane/embedded_tables.hpp"
#include "control_plane/templates.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"

namespace tavrin::control_plane::templates {
namespace {

bool names_strictly_ascending(std::span<const EmbeddedFile> table) {
  // adjacent_find stops at the first pair where a is not below b, so duplicate names also fail the
  // check.
  return std::adjacent_find(table.begin(), table.end(), [](const EmbeddedFile& a, const EmbeddedFile& b) {
           return !(a.name < b.name);
         }) == table.end();
}

TEST(SortTemplates, LayoutFirstThenByteOrder) {
  std::vector<std::string> names = {
      "workers.html",      "stats.html",          "scheduled-jobs.html",         "recurring-jobs.html",
      "queues.html",       "queue-details.html",  "recurring-jobs-schedule.html", "overview.html",
      "job-details.html",  "in-progress-jobs.html", "finished-jobs.html",         "failed-jobs.html",
      "blocked-jobs.html", "base.html",           "_pagination.html"};
  // base.html always comes first. "_" (95) sorts before lowercase letters (97 and up), so
  // "_pagination.html" comes second.
  sort_templates(names);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "base.html", "_pagination.html", "blocked-jobs.html", "failed-jobs.html", "finished-jobs.html",
                       "in-progress-jobs.html", "job-details.html", "overview.html", "queue-details.html",
                       "queues.html", "recurring-jobs-schedule.html", "recurring-jobs.html", "scheduled-jobs.html",
                       "stats.html", "workers.html"}));

  // Byte order: a prefix first, upper case before lower, UTF-8 after ASCII.
  std::vector<std::string> others = {"\xC3\xA9.html", "b.html", "a.html.bak", "B.html", "a.html", "base.html"};
  sort_templates(others);
  EXPECT_EQ(others,
            (std::vector<std::string>{"base.html", "B.html", "a.html", "a.html.bak", "b.html", "\xC3\xA9.html"}));
}

// Sorted by name, as the generator writes the tables.
constexpr EmbeddedFile sample_table[] = {
    {"a.js", "A"}, {"b.html", "<p>b</p>"}, {"bad.html", "ok\xC3("}, {"dir/c.js", "C"}, {"\xC3\xA9.js", "E"},
};

TEST(FindEmbedded, ExactNamesByBisection) {
  // The lookup bisects, so it needs a strictly ascending table.
  ASSERT_TRUE(names_strictly_ascending(sample_table));
  struct Case {
    std::string name;
    std::optional<std::string> data;
  };
  // A backslash finds the same entry as "/". A leading "/", a different case, a partial name and
  // an empty name all find nothing.
  const std::vector<Case> cases = {
      {"a.js", "A"},      {"b.html", "<p>b</p>"}, {"dir/c.js", "C"}, {"dir\\c.js", "C"}, {"\xC3\xA9.js", "E"},
      {"A.js", {}},       {"a.j", {}},            {"a.jsx", {}},     {"", {}},          {"c.js", {}},
      {"zzz", {}},        {"/a.js", {}},
  };
  for (const auto& c : cases) {
    const auto found = find_embedded(sample_table, c.name);
    ASSERT_EQ(found.has_value(), c.data.has_value()) << c.name;
    if (found) EXPECT_EQ(found->data, *c.data) << c.name;
  }
  // An empty table finds nothing.
  EXPECT_FALSE(find_embedded({}, "a.js"));
}

TEST(TemplateContent, TextOrLoggedRefusal) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::control_plane::templates=error"));
  EXPECT_EQ(template_content(sample_table, "b.html"), "<p>b</p>");
  // bad.html's bytes are not valid UTF-8, so it is refused with a logged error rather than
  // returned.
  EXPECT_EQ(template_content(sample_table, "bad.html"), std::nullopt);
  EXPECT_EQ(test_support::count_logged(log, "Failed to decode template bad.html: invalid UTF-8 sequence at byte 2"),
            1u);
  // Names match only as stored, and the "templates/" prefix is not stripped.
  EXPECT_EQ(template_content(sample_table, "templates/b.html"), std::nullopt);
  EXPECT_EQ(test_support::count_logged(log, "Template templates/b.html not found in embedded assets"), 1u);
  // Only the two refusals log; the successful read logs nothing at error level.
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(EmbeddedTemplates, ListedSortedAndReadable) {
  ASSERT_TRUE(names_strictly_ascending(embedded_templates()));
  const std::vector<std::string> names = embedded_template_list();
  ASSERT_EQ(names.size(), embedded_templates().size());
  // Every listed template must decode without logging an error.
  logging::LogCapture log(*logging::Filter::parse("error"));
  for (const auto& name : names) {
    EXPECT_TRUE(name.ends_with(".html")) << name;
    EXPECT_TRUE(get_template_content(name)) << name;
  }
  EXPECT_EQ(get_template_content("missing.html"), std::nullopt);
  EXPECT_EQ(test_support::count_logged(log, "Template missing.html not found in embedded assets"), 1u);
  // Only the missing name logs an error.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(EmbeddedStaticFiles, TheFrontEndFiles) {
  ASSERT_TRUE(names_strictly_ascending(embedded_static_files()));
  struct Case {
    std::string name;
    std::string contains;  // marks the package, version and build the pages expect
  };
  // Each file must contain a marker string that the pages rely on.
  const std::vector<Case> cases = {
      {"chart.min.js", "Chart.js v4.5.1"},
      {"chart.min.js", ").Chart=e()"},  // the global the classic script defines
      {"controllers.js", "application.register(\"stats-stream\", StatsStreamController);"},
      {"stimulus.min.js", "export { Application, "},
      {"tailwind.css", "tailwindcss v3.4.17"},
      {"turbo.es2017-esm.min.js", "Turbo 8.0.23"},
  };
  for (const auto& c : cases) {
    const auto file = static_asset(c.name);
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->name, c.name);
    EXPECT_NE(file->data.find(c.contains), std::string_view::npos) << c.name << " lacks " << c.contains;
  }
  // The table holds exactly these five files.
  EXPECT_EQ(embedded_static_files().size(), 5u);
  EXPECT_FALSE(static_asset("tailwindcss.js"));
}

TEST(EmbeddedStaticFiles, StylesheetIsMinifiedTailwindWithPreflight) {
  const auto css = static_asset("tailwind.css");
  ASSERT_TRUE(css);
  // Preflight's reset of every element's box, minified.
  EXPECT_NE(css->data.find("*,:after,:before{box-sizing:border-box;border:0 solid #e5e7eb}"), std::string_view::npos);
}

}  // namespace
}  // namespace tavrin::control_plane::templates
