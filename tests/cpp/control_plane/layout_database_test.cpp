// The embedded layout and live-counter fragment rendered by the control plane
// over each backend's rows: the counters and queue cells it reads, and names
// from the database written as text.
#include <gtest/gtest.h>

#include <chrono>

#include "control_plane/control_plane.hpp"
#include "control_plane/templates.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/ready_executions.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"

namespace tavrin::control_plane {
namespace {

using namespace std::chrono_literals;
namespace qb = query_builder;

// A queue name holding markup, quotes, an apostrophe and a literal "%2F", so every place the name
// lands (a stream target, page text) shows the escaping of that place.
const std::string kMarkupQueue = "q<img src=x onerror=\"f()\">'%2F";

// Run once per backend through INSTANTIATE_TEST_SUITE_P below; JobTablesTest provides pool_,
// tables_, conn() and add_job.
class LayoutDatabaseTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first because test_context takes the pool_ and tables_ it prepares.
    JobTablesTest::SetUp();
    ctx_ = test_support::test_context(pool_, tables_);
  }

  // The embedded templates and one page that extends the layout.
  std::shared_ptr<ControlPlane> plane() {
    // The lister names three templates; the loader answers page.html itself and passes every other
    // name to the embedded templates, so base.html and stats.html are the shipped ones while
    // page.html writes each queue name followed by "|".
    return std::make_shared<ControlPlane>(
        ctx_, TemplateSource{[] { return std::vector<std::string>{"base.html", "stats.html", "page.html"}; },
                             [](std::string_view name) -> std::optional<std::string> {
                               if (name == "page.html")
                                 return "{% extends \"base.html\" %}{% block content %}{% for q in queue_counts %}{{ q.name }}|{% endfor %}"
                                        "{% endblock %}";
                               return templates::get_template_content(name);
                             }});
  }

  // Built in SetUp and handed to every ControlPlane made by plane(), so settings changed on it
  // before plane() reach the rendering.
  std::shared_ptr<context::AppContext> ctx_;
};

// Rows: one ready execution on the markup queue, one failed job on "mail" and a pause on "mail",
// so the fragment should show a count of 1 for the markup queue, "Paused" for mail and one failed
// job.
TEST_P(LayoutDatabaseTest, CountersAndQueueCellsFromTheRows) {
  auto c = conn();
  const auto now = db::now_utc();
  const auto ready = add_job(*c, "Mail", kMarkupQueue);
  qb::ready_executions::insert(*c, tables_, ready, kMarkupQueue, 0, now);
  qb::failed_executions::insert(*c, tables_, add_job(*c, "Mail", "mail"), "boom", now);
  qb::pauses::insert(*c, tables_, "mail", now);
  // Set on the shared context so the layout's forced-queue warning also receives markup to escape.
  ctx_->settings.force_override_queue = "dev<i>";
  const auto cp = plane();

  nlohmann::json fragment_context = nlohmann::json::object();
  // An empty context: the counters and queue_counts come from the control plane's own reading of
  // the rows.
  const PageResult fragment = cp->render_template("stats.html", fragment_context);
  ASSERT_EQ(fragment.status, 200u) << fragment.body;
  // The slug percent-encodes every byte outside the id characters, including "%", so the name's
  // "%2F" becomes "%252F".
  const std::string slug = "q%3Cimg%20src%3Dx%20onerror%3D%22f%28%29%22%3E%27%252F";
  EXPECT_NE(fragment.body.find("target=\"queue-count-" + slug + "\"><template><div class=\"text-sm text-gray-900\">1<"),
            std::string::npos)
      << fragment.body;
  EXPECT_NE(fragment.body.find("target=\"queue-status-mail\"><template><span class=\"px-2 inline-flex text-xs leading-5 "
                               "font-semibold rounded-full bg-yellow-100 text-yellow-800\">Paused</span>"),
            std::string::npos);
  EXPECT_NE(fragment.body.find("<template>Failed jobs · 1</template>"), std::string::npos);

  nlohmann::json page_context = nlohmann::json::object();
  const PageResult page = cp->render_template("page.html", page_context);
  ASSERT_EQ(page.status, 200u) << page.body;
  EXPECT_NE(page.body.find("id=\"failed-jobs-count\"><span class=\"px-1 py-0.5 text-xs rounded-full bg-gray-200 "
                           "text-gray-800\">1</span>"),
            std::string::npos);
  // The forced queue and the queue name both come out as escaped text, and no raw "<img" remains
  // anywhere on the page.
  EXPECT_NE(page.body.find("<span class=\"font-mono\">dev&lt;i&gt;</span>"), std::string::npos);
  EXPECT_NE(page.body.find("q&lt;img src=x onerror=&quot;f()&quot;&gt;&#x27;%2F"), std::string::npos);
  EXPECT_EQ(page.body.find("<img"), std::string::npos);
}

// backend_label names each instance after its backend.
INSTANTIATE_TEST_SUITE_P(Backends, LayoutDatabaseTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::control_plane
