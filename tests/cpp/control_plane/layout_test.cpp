// The embedded layout, pager and live-counter fragment rendered with the keys
// every page gets: links under the base path, counters, the footer, and every
// value escaped for the place it lands in.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "control_plane/control_plane.hpp"
#include "control_plane/templates.hpp"
#include "templating/environment.hpp"

namespace tavrin::control_plane {
namespace {

// The shared templates as the control plane registers them, plus a page and a pager caller.
templating::Environment layout_templates() {
  templating::Environment env;
  // The dereference assumes all three names are embedded; these are the shared pieces the pages
  // extend or import.
  for (const char* name : {"base.html", "_pagination.html", "stats.html"})
    env.add_template(name, *templates::get_template_content(name));
  // Fills the title block and puts the escaped body in a paragraph that the tests can find by its
  // id.
  env.add_template("page.html",
                   "{% extends \"base.html\" %}{% block title %}Failed Jobs - Control Plane{% endblock %}"
                   "{% block content %}<p id=\"body\">{{ body }}</p>{% endblock %}");
  // Calls the pagination macro with keyword arguments taken straight from the render context.
  env.add_template("pager.html",
                   "{% import \"_pagination.html\" as pagination %}"
                   "{{ pagination.bar(base_path=base_path, path=path, page=page, total_pages=total_pages, "
                   "has_next=has_next, filter_args=filter_args, segment=segment) }}");
  return env;
}

// The keys the page renderer and the navigation counters add.
nlohmann::json page_context(std::string base_path) {
  // The four nav counters hold different values (3 to 6) so each can be matched to its own id;
  // force_override_queue starts out null so the warning is hidden by default.
  return {{"base_path", std::move(base_path)},
          {"version", "0.3.14"},
          {"force_override_queue", nullptr},
          {"db_info",
           {{"database_type", "SQLite"}, {"connection_type", "Pool"}, {"status", "Connected"}, {"dsn", "sqlite://x.db"}}},
          {"nav_failed_jobs", 3},
          {"nav_in_progress_jobs", 4},
          {"nav_blocked_jobs", 5},
          {"nav_scheduled_jobs", 6},
          {"body", "page body"}};
}

std::string render(const std::string& name, const nlohmann::json& context) {
  // Built on the first call and reused by every later render in every test; a render error
  // propagates as templating::TemplateError.
  static const templating::Environment env = layout_templates();
  return env.render(name, context);
}

// Returns capture group 1 of each non-overlapping match, in order, so every pattern passed here
// needs a group.
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a reader sees: the text without tags, blanks collapsed.
std::string visible_text(const std::string& html) {
  // Tags turn into a space instead of being removed, so words in neighbouring elements stay apart:
  // "<b>a</b><i>b</i>" becomes " a  b ", then " a b ", then "a b".
  std::string text = std::regex_replace(html, std::regex("<[^>]*>"), " ");
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  const auto first = text.find_first_not_of(' ');
  // Text made only of blanks yields "" because find_first_not_of returns npos.
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Attribute values as the browser reads them back: the escaper writes "/" as a reference.
std::string with_slashes(const std::string& html) { return std::regex_replace(html, std::regex("&#x2F;"), "/"); }

TEST(LayoutTest, EveryUrlBeginsWithTheBasePath) {
  // An empty base means the links are root-relative, so the check is then just that each begins
  // with "/".
  for (const std::string base : {"/admin", ""}) {
    const std::string page = with_slashes(render("page.html", page_context(base)));
    // Captures the value of every href, src and value attribute in the page.
    const auto urls = all_matches(page, R"re(\s(?:href|src|value)="([^"]*)")re");
    ASSERT_GE(urls.size(), 22u);  // four files, nine links, nine menu options
    for (const auto& url : urls) {
      // Empty values, data URIs and https links point outside the app, so the base path does not
      // apply to them.
      if (url.empty() || url.starts_with("data:") || url.starts_with("https:")) continue;
      EXPECT_TRUE(url.starts_with(base + "/")) << base << ": " << url;
    }
    EXPECT_TRUE(contains(page, "<meta name=\"base-path\" content=\"" + base + "\">")) << base;
    EXPECT_TRUE(contains(page, "<a href=\"" + base + "/\"")) << "overview link under " << base;
    EXPECT_TRUE(contains(page, "href=\"" + base + "/static/tailwind.css?v=0.3.14\""));
    EXPECT_TRUE(contains(page, "src=\"" + base + "/static/turbo.es2017-esm.min.js?v=0.3.14\""));
    EXPECT_TRUE(contains(page, "src=\"" + base + "/static/chart.min.js?v=0.3.14\""));
    // The controllers come from their cached file, not from every page.
    EXPECT_TRUE(contains(page, "<script type=\"module\" src=\"" + base + "/static/controllers.js?v=0.3.14\">"));
    // The inline controller registration and the runtime Tailwind script must not appear, because
    // the page loads prebuilt files.
    EXPECT_FALSE(contains(page, "application.register("));
    EXPECT_FALSE(contains(page, "tailwindcss.js"));
  }
}

TEST(LayoutTest, TheBasePathIsEscapedForEachPlace) {
  // The widest base path the router accepts: sub-delimiters, no quote.
  const std::string base = "/a&b=c;d+e(f)*";
  ASSERT_TRUE(valid_base_path(base));
  const std::string page = render("page.html", page_context(base));
  // The escaper writes "/" as &#x2F; and "&" as &amp;, while "=", ";", "+", "(", ")" and "*" stay
  // as they are.
  EXPECT_TRUE(contains(page, "content=\"&#x2F;a&amp;b=c;d+e(f)*\""));
  // Only the base path is escaped; the template's literal "/static/..." keeps a plain slash.
  EXPECT_TRUE(contains(page, "src=\"&#x2F;a&amp;b=c;d+e(f)*/static/controllers.js?v=0.3.14\""));
  // No place writes the base path raw, because its "&" would show up unescaped.
  EXPECT_FALSE(contains(page, "/a&b"));
}

TEST(LayoutTest, TitleContentAndCounters) {
  nlohmann::json context = page_context("");
  context["body"] = "<b>x</b>";
  const std::string page = render("page.html", context);
  EXPECT_TRUE(contains(page, "<title>Failed Jobs - Control Plane</title>"));
  // Page content is escaped, "/" included.
  EXPECT_TRUE(contains(page, "<p id=\"body\">&lt;b&gt;x&lt;&#x2F;b&gt;</p>"));
  for (const auto& [id, count] : std::vector<std::pair<std::string, std::string>>{
           {"failed-jobs", "3"}, {"in-progress-jobs", "4"}, {"blocked-jobs", "5"}, {"scheduled-jobs", "6"}}) {
    EXPECT_TRUE(contains(page, "<span id=\"" + id +
                                   "-count\"><span class=\"px-1 py-0.5 text-xs rounded-full bg-gray-200 "
                                   "text-gray-800\">" + count + "</span></span>"))
        << id;
    // Each counter appears twice: as a badge span and as the count after "·" in the matching menu
    // option.
    EXPECT_TRUE(std::regex_search(page, std::regex("id=\"nav-option-" + id + "\">[^<]* · " + count + "</option>")))
        << id;
  }
  EXPECT_TRUE(contains(page, "id=\"nav-option-finished-jobs\">Finished jobs</option>"));
  EXPECT_TRUE(contains(page, "data-nav-fallback>— Detail page —</option>"));
  // The menu holds these nine entries in this fixed order.
  EXPECT_EQ(all_matches(page, R"re(data-action="click->nav#navigate">([A-Za-z]+(?: [A-Za-z]+)*))re"),
            (std::vector<std::string>{"Overview", "Queues", "Failed jobs", "In Progress jobs", "Blocked jobs",
                                      "Scheduled jobs", "Recurring jobs", "Finished jobs", "Workers"}));

  // Counters that were never set read 0.
  for (const char* key : {"nav_failed_jobs", "nav_in_progress_jobs", "nav_blocked_jobs", "nav_scheduled_jobs"})
    context.erase(key);
  const std::string bare = render("page.html", context);
  // With the counters removed from the context, the badges and the options both show 0.
  EXPECT_TRUE(contains(bare, "text-gray-800\">0</span></span>"));
  EXPECT_TRUE(contains(bare, "Failed jobs · 0</option>"));
}

TEST(LayoutTest, ForcedQueueWarningAndFooter) {
  nlohmann::json context = page_context("");
  EXPECT_FALSE(contains(render("page.html", context), "Forced queue:"));
  // Null and the empty string both leave the warning out.
  context["force_override_queue"] = "";
  EXPECT_FALSE(contains(render("page.html", context), "Forced queue:"));
  context["force_override_queue"] = "dev-branch";
  // visible_text removes the tags, so this checks the label and the value as a reader sees them,
  // next to each other.
  EXPECT_TRUE(contains(visible_text(render("page.html", context)), "Forced queue: dev-branch"));

  context["force_override_queue"] = "<img src=x onerror=\"x()\">";
  context["db_info"] = {
      {"database_type", "PostgreSQL"}, {"connection_type", "Pool"}, {"status", "Down"}, {"dsn", "pg://u:***@h/\"<x>"}};
  const std::string page = render("page.html", context);
  EXPECT_TRUE(contains(page, "&lt;img src=x onerror=&quot;x()&quot;&gt;"));
  EXPECT_FALSE(contains(page, "<img"));
  // The DSN is written into a title attribute, escaped, slashes included.
  EXPECT_TRUE(contains(page, "title=\"pg:&#x2F;&#x2F;u:***@h&#x2F;&quot;&lt;x&gt;\""));
  // The "Down" status is shown with a red dot.
  EXPECT_TRUE(contains(page, "rounded-full bg-red-500"));
  EXPECT_TRUE(contains(visible_text(page), "PostgreSQL (Pool)"));
  EXPECT_TRUE(contains(visible_text(page), "Version: 0.3.14"));

  context.erase("db_info");
  // Without db_info the footer leaves out the connection line entirely.
  EXPECT_FALSE(contains(render("page.html", context), "(Pool)"));
}

TEST(StatsFragmentTest, UpdatesTheCountersAndTheQueueCells) {
  const nlohmann::json context = {
      {"failed_jobs_count", 1},
      {"in_progress_jobs_count", 2},
      {"blocked_jobs_count", 3},
      {"scheduled_jobs_count", 4},
      {"queue_counts",
       {{{"name", "mail"}, {"slug", "mail"}, {"jobs_count", 7}, {"status", "active"}, {"concurrency_limit", nullptr}},
        {{"name", "q<x>"}, {"slug", "q%3Cx%3E"}, {"jobs_count", 0}, {"status", "paused"}, {"concurrency_limit", 2}}}}};
  const std::string fragment = render("stats.html", context);
  // One update stream per counter and per nav option, then a count and a status stream for each
  // queue in the given order; the slug is used unchanged in the target.
  EXPECT_EQ(all_matches(fragment, R"re(<turbo-stream action="update" target="([^"]*)">)re"),
            (std::vector<std::string>{"failed-jobs-count", "nav-option-failed-jobs", "in-progress-jobs-count",
                                      "nav-option-in-progress-jobs", "blocked-jobs-count", "nav-option-blocked-jobs",
                                      "scheduled-jobs-count", "nav-option-scheduled-jobs", "queue-count-mail",
                                      "queue-status-mail", "queue-count-q%3Cx%3E", "queue-status-q%3Cx%3E"}));
  EXPECT_TRUE(contains(fragment, "<template>Blocked jobs · 3</template>"));
  EXPECT_TRUE(contains(fragment, "<template><span class=\"px-1 py-0.5 text-xs rounded-full bg-gray-200 "
                                 "text-gray-800\">4</span></template>"));
  EXPECT_TRUE(contains(fragment, "<template><div class=\"text-sm text-gray-900\">7</div></template>"));
  EXPECT_TRUE(contains(fragment, "bg-green-100 text-green-800\">Active</span>"));
  EXPECT_TRUE(contains(fragment, "bg-yellow-100 text-yellow-800\">Paused</span>"));

  nlohmann::json without_queues = context;
  without_queues.erase("queue_counts");
  // queue_counts is required: rendering the fragment without it throws instead of skipping the
  // queue cells.
  EXPECT_THROW(render("stats.html", without_queues), templating::TemplateError);
}

TEST(LayoutTest, TheStylesheetHoldsTheClassesTheTemplatesUseAndNoOthers) {
  const auto css = templates::static_asset("tailwind.css");
  ASSERT_TRUE(css);
  const std::string sheet(css->data);
  // Spot checks of classes the templates use, including the escaped names of a variant and a
  // fractional class.
  for (const char* rule : {".bg-gray-200{", ".rounded-full{", ".bg-amber-100{", ".lg\\:flex{", ".py-0\\.5{"})
    EXPECT_TRUE(contains(sheet, rule)) << rule;
  // A class the templates never use is absent from the sheet.
  EXPECT_FALSE(contains(sheet, ".bg-pink-900{"));
}

struct PagerCase {
  int page;
  int total_pages;
  bool has_next;
  // Compared against visible_text, so tags are gone and blanks are collapsed.
  std::string shown;      // the pager's text
  // Page numbers in document order, taken from the hrefs: Previous first, then the numbered links,
  // then Next.
  std::vector<int> links;  // the pages linked to, in order
};

TEST(PaginationTest, WindowGapsAndLinks) {
  // For 5 of 10 the links are Previous 4, then 1, 4, 6, 10, then Next 6: one page on each side of
  // the current one, the first and last always, "…" for each gap, and no link for the current
  // page; with total 0 and has_next, pages beyond 2 are known only up to 3, followed by "…".
  const std::vector<PagerCase> cases = {
      {5, 10, false, "‹ Previous 1 … 4 5 6 … 10 Next ›", {4, 1, 4, 6, 10, 6}},
      {1, 3, false, "‹ Previous 1 2 3 Next ›", {2, 3, 2}},
      {2, 0, true, "‹ Previous 1 2 3 … Next ›", {1, 1, 3, 3}},
      {1, 1, false, "‹ Previous 1 Next ›", {}},
      {4, 4, false, "‹ Previous 1 … 3 4 Next ›", {3, 1, 3}},
      {1, 0, false, "‹ Previous 1 Next ›", {}},
  };
  for (const auto& c : cases) {
    const std::string pager = render("pager.html", {{"base_path", "/admin"},
                                                    {"path", "failed-jobs"},
                                                    {"page", c.page},
                                                    {"total_pages", c.total_pages},
                                                    {"has_next", c.has_next},
                                                    {"filter_args", ""},
                                                    {"segment", nullptr}});
    EXPECT_EQ(visible_text(pager), c.shown) << c.page << "/" << c.total_pages;
    std::vector<int> linked;
    // Only hrefs with the escaped base path "&#x2F;admin" followed by a plain "/failed-jobs" count
    // as links.
    for (const auto& number : all_matches(pager, R"re(href="&#x2F;admin/failed-jobs\?page=(\d+)")re"))
      linked.push_back(std::stoi(number));
    EXPECT_EQ(linked, c.links) << c.page << "/" << c.total_pages;
    // Each link, and nothing else, carries the advance action, so the count equals the number of
    // links.
    EXPECT_EQ(all_matches(pager, R"re((data-turbo-action="advance"))re").size(), c.links.size());
  }
}

TEST(PaginationTest, ANameIsOnePercentEncodedSegmentAndFiltersFollow) {
  const std::string pager = render("pager.html", {{"base_path", ""},
                                                  {"path", "queues"},
                                                  {"page", 1},
                                                  {"total_pages", 2},
                                                  {"has_next", false},
                                                  {"filter_args", "class_name=A%3CB&queue_name=x"},
                                                  {"segment", "a/b <i>\"%2F"}});
  // Two links to page 2 (the number and Next); the segment is one path segment with "/", space,
  // "<", ">", the quote and "%" percent-encoded, and filter_args follows page= as given, its "&"
  // written as &amp;.
  EXPECT_EQ(all_matches(pager, R"re(href="([^"]*)")re"),
            (std::vector<std::string>(2, "/queues/a%2Fb%20%3Ci%3E%22%252F?page=2&amp;class_name=A%3CB&amp;"
                                         "queue_name=x")));
}

}  // namespace
}  // namespace tavrin::control_plane
