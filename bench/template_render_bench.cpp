// Rendering a job list page with the template engine against writing the same
// page by hand (escaping included), in one process: what the engine's tree
// walk costs per request on top of producing the bytes.
//
// Usage: template_render_bench [rows] [renders]
// Prints the microseconds per page of both and their ratio (best of 5 runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "templating/environment.hpp"
#include "templating/escape.hpp"

namespace {

using namespace tavrin;

// The layout template: the page overrides both blocks. nav_failed_jobs falls back to 0 when the
// context lacks it.
constexpr const char* kBase =
    "<!DOCTYPE html><html><head><title>{% block title %}Control Plane{% endblock %}</title></head><body>"
    "<nav><a href=\"{{ base_path }}/failed-jobs\">Failed jobs <span>{{ nav_failed_jobs|default(0) }}</span></a></nav>"
    "{% block content %}{% endblock %}<footer>Version: {{ version }}</footer></body></html>";

// The pagination macro writes pages 1 to total_pages, the current one in bold and the rest as
// links. The filter part and its "&" are written only when filter_args is non-empty, and the page
// passes none.
constexpr const char* kPager =
    "{% macro bar(base_path, path, page, total_pages=0, filter_args='') %}<nav>"
    "{% for p in range(1, total_pages + 1) %}{% if p == page %}<b>{{ p }}</b>{% else %}"
    "<a href=\"{{ base_path }}/{{ path }}?page={{ p }}{% if filter_args %}&{{ filter_args }}{% endif %}\">{{ p }}</a>"
    "{% endif %}{% endfor %}</nav>{% endmacro %}";

// The page extends the layout and imports the pager under the names registered in main. Each job
// fills one table row with the same cells page_by_hand writes.
constexpr const char* kPage =
    "{% extends 'base.html' %}{% import '_pagination.html' as pagination %}"
    "{% block title %}Failed Jobs - Control Plane{% endblock %}"
    "{% block content %}<table>{% for job in failed_jobs %}<tr>"
    "<td><a href=\"{{ base_path }}/jobs/{{ job.id }}\">{{ job.class_name }}</a> ID: {{ job.id }} "
    "Queue: {{ job.queue_name }}</td><td>{{ job.priority }}</td>"
    "<td><pre>{{ job.error }}</pre><span>{{ job.failed_at }}</span></td>"
    "<td><form action=\"{{ base_path }}/failed-jobs/{{ job.id }}/retry\" method=\"post\"></form></td></tr>"
    "{% else %}<tr><td>No failed jobs found.</td></tr>{% endfor %}</table>"
    "{{ pagination.bar(base_path=base_path, path='failed-jobs', page=current_page_num, total_pages=total_pages) }}"
    "{% endblock %}";

// Builds rows jobs with ids from 1000 up and priority cycling through 0..2. The class name and
// error hold <, > and double quotes, so both renders have to escape them.
nlohmann::json page_context(int rows) {
  nlohmann::json jobs = nlohmann::json::array();
  for (int i = 0; i < rows; ++i) {
    jobs.push_back({{"id", 1000 + i},
                    {"queue_name", "default"},
                    {"class_name", "Mailer<Weekly>"},
                    {"priority", i % 3},
                    {"error", "RuntimeError: connection refused by \"smtp\" at line 12 / retry later"},
                    {"failed_at", "2025-03-07 09:05:00"}});
  }
  // With total_pages 7 and current page 2, the pager writes one bold number and six links.
  return {{"failed_jobs", jobs}, {"base_path", "/admin"}, {"version", "0.3.14"}, {"nav_failed_jobs", rows},
          {"current_page_num", 2}, {"total_pages", 7}};
}

// The same page, written directly.
std::string page_by_hand(const nlohmann::json& c) {
  using templating::append_html_escaped;
  std::string out;
  // get_ref needs the value to be a string; nlohmann::json throws type_error otherwise.
  const auto& base = c["base_path"].get_ref<const std::string&>();
  // The title is written as fixed text because the page overrides the layout's title block.
  out += "<!DOCTYPE html><html><head><title>Failed Jobs - Control Plane</title></head><body><nav><a href=\"";
  append_html_escaped(out, base);
  out += fmt::format("/failed-jobs\">Failed jobs <span>{}</span></a></nav><table>", c["nav_failed_jobs"].get<int>());
  for (const auto& job : c["failed_jobs"]) {
    const auto id = job["id"].get<int>();
    out += "<tr><td><a href=\"";
    append_html_escaped(out, base);
    out += fmt::format("/jobs/{}\">", id);
    append_html_escaped(out, job["class_name"].get_ref<const std::string&>());
    out += fmt::format("</a> ID: {} Queue: ", id);
    append_html_escaped(out, job["queue_name"].get_ref<const std::string&>());
    out += fmt::format("</td><td>{}</td><td><pre>", job["priority"].get<int>());
    append_html_escaped(out, job["error"].get_ref<const std::string&>());
    out += "</pre><span>";
    append_html_escaped(out, job["failed_at"].get_ref<const std::string&>());
    out += "</span></td><td><form action=\"";
    append_html_escaped(out, base);
    out += fmt::format("/failed-jobs/{}/retry\" method=\"post\"></form></td></tr>", id);
  }
  out += "</table><nav>";
  const int page = c["current_page_num"].get<int>();
  // total_pages is read on each loop step, as the macro's range runs 1 to total_pages inclusive.
  for (int p = 1; p <= c["total_pages"].get<int>(); ++p) {
    if (p == page) {
      out += fmt::format("<b>{}</b>", p);
      continue;
    }
    out += "<a href=\"";
    append_html_escaped(out, base);
    // No filter arguments are written, matching the page's call that leaves filter_args empty.
    out += fmt::format("/failed-jobs?page={}\">{}</a>", p, p);
  }
  out += "</nav><footer>Version: ";
  append_html_escaped(out, c["version"].get_ref<const std::string&>());
  out += "</footer></body></html>";
  return out;
}

// Runs `renders` renders five times and keeps the lowest average. For example, 2000 renders in
// 30000 µs gives 15 µs per render.
double best_microseconds(int renders, const std::function<std::size_t()>& render) {
  double best = 1e300;
  // The byte count adds up across all five runs and feeds the check below.
  std::size_t bytes = 0;
  for (int run = 0; run < 5; ++run) {
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < renders; ++i) bytes += render();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - started;
    best = std::min(best, spent.count() / renders);
  }
  if (bytes == 0) std::puts("");  // keeps the renders from being optimised away
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults are 10 rows and 2000 renders per run.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10;
  const int renders = argc > 2 ? std::atoi(argv[2]) : 2000;
  templating::Environment environment;
  // These names must match the names that kPage's extends and import refer to.
  environment.add_template("base.html", kBase);
  environment.add_template("_pagination.html", kPager);
  environment.add_template("failed-jobs.html", kPage);
  const auto context = page_context(rows);
  // Both outputs are compared byte for byte before any timing, so the times compare the same page.
  // A mismatch exits with 1 and no timing.
  if (environment.render("failed-jobs.html", context) != page_by_hand(context)) {
    std::fputs("the two pages differ\n", stderr);
    return 1;
  }
  const double engine =
      best_microseconds(renders, [&] { return environment.render("failed-jobs.html", context).size(); });
  const double by_hand = best_microseconds(renders, [&] { return page_by_hand(context).size(); });
  // The ratio is engine time over hand time: 30 µs against 10 µs prints 3.00.
  fmt::print("rows {:>4}: engine {:8.1f} us/page, by hand {:8.1f} us/page, ratio {:.2f}\n", rows, engine, by_hand,
             engine / by_hand);
  return 0;
}
