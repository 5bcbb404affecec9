/*
 * Fixes what Environment writes for expressions, statements, filters, HTML autoescaping,
 * inheritance, macros and imports. Most cases go through render_last, which adds the given
 * templates to a fresh Environment in list order and renders the last one. Templates a page
 * extends or imports must therefore come earlier in the list. The template's name picks escaping:
 * a name ending in "html" escapes output, others do not. A few tests reuse one Environment to show
 * that one registration serves many renders and that parents render on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "templating/environment.hpp"

namespace tavrin::templating {
namespace {

using Templates = std::vector<std::pair<std::string, std::string>>;

// Registers the templates in order and renders the last one.
std::string render_last(const Templates& templates, const nlohmann::json& context) {
  Environment environment;
  // add_template throws TemplateError for a bad source or a repeated name. The error is not caught
  // here, so in expect_renders it turns into that case's failure.
  for (const auto& [name, source] : templates) environment.add_template(name, source);
  return environment.render(templates.back().first, context);
}

struct RenderCase {
  const char* what;
  std::string source;
  nlohmann::json context;
  std::string expected;
};

// Each case is rendered alone under template_name, whose ending decides autoescape: "page.html"
// escapes, "page.txt" does not.
void expect_renders(const std::vector<RenderCase>& cases, const std::string& template_name) {
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(render_last({{template_name, c.source}}, c.context), c.expected) << c.what;
    } catch (const TemplateError& error) {
      // A TemplateError is reported with its full what() under the case label, and the loop moves
      // on, so one broken case does not hide the others.
      ADD_FAILURE() << c.what << ": " << error.what();
    }
  }
}

// A fixed job row. tags[1] is "b" and id is 7, which the index, attribute and loop cases read.
const nlohmann::json kJob = {{"id", 7}, {"class_name", "Mailer"}, {"tags", {"a", "b", "c"}}, {"error", nullptr}};

// The cases show the following rules. A whole float keeps its point (2.0). and/or yield an
// operand, not a boolean: 0 and 1 gives 0, '' or 'fallback' gives fallback. 1 + 2 ~ 3 is (1+2) ~
// 3, giving "33", and not 1 == 2 is not (1 == 2), giving true. An undefined name is false in an
// if. An attribute of null is undefined, so default applies. A '-' inside a tag eats the
// whitespace, newlines included, on that side.
TEST(TemplateRenderTest, Expressions) {
  expect_renders(
      {
          {"plain text", "Hello", {}, "Hello"},
          {"variable", "{{ name }}!", {{"name", "Ada"}}, "Ada!"},
          {"attribute", "{{ job.class_name }}", {{"job", kJob}}, "Mailer"},
          {"index into a list and an object", "{{ job.tags[1] }}{{ job['id'] }}", {{"job", kJob}}, "b7"},
          {"numbers, booleans and null", "{{ a }} {{ b }} {{ c }} {{ d }} [{{ e }}]",
           {{"a", -3}, {"b", 1.5}, {"c", 18446744073709551615u}, {"d", true}, {"e", nullptr}},
           "-3 1.5 18446744073709551615 true []"},
          {"whole float keeps its point", "{{ x }}", {{"x", 2.0}}, "2.0"},
          {"list and object as JSON", "{{ l }} {{ o }}", {{"l", {1, "x"}}, {"o", {{"k", 1}}}}, "[1,\"x\"] {\"k\":1}"},
          {"arithmetic", "{{ page + 1 }} {{ page - 1 }} {{ -page }} {{ page - 0.5 }}", {{"page", 5}}, "6 4 -5 4.5"},
          {"unsigned and signed mix", "{{ n + 1 }}", {{"n", 3u}}, "4"},
          {"concatenation", "{{ 'queues/' ~ name ~ '/' ~ 3 }}", {{"name", "low"}}, "queues/low/3"},
          {"concatenation of null", "[{{ 'a' ~ n }}]", {{"n", nullptr}}, "[a]"},
          {"equality", "{{ 1 == 1.0 }} {{ s == 'x' }} {{ s != 'x' }} {{ n == none }}", {{"s", "x"}, {"n", nullptr}},
           "true true false true"},
          {"ordering", "{{ 1 < 2 }} {{ 2 <= 2 }} {{ 3 > 4 }} {{ 'b' >= 'a' }} {{ -1 < 0.5 }}", {},
           "true true false true true"},
          {"and, or, not", "{{ a and b }} {{ a or b }} {{ not a }} {{ '' or 'fallback' }} {{ 0 and 1 }}",
           {{"a", true}, {"b", false}}, "false true false fallback 0"},
          {"precedence", "{{ 1 + 2 ~ 3 }} {{ not 1 == 2 }} {{ 1 == 1 and 2 == 3 or true }}", {}, "33 true true"},
          {"tests", "{{ x is defined }} {{ y is defined }} {{ y is undefined }} {{ x is not none }} {{ n is none }}",
           {{"x", 1}, {"n", nullptr}}, "true false true true true"},
          {"undefined is false in a condition", "{% if missing %}yes{% else %}no{% endif %}", {}, "no"},
          {"missing attribute takes a default", "{{ w.hostname|default('unknown') }}", {{"w", {{"pid", 1}}}},
           "unknown"},
          {"attribute of null is undefined", "{{ w.x.y|default('-') }}", {{"w", {{"x", nullptr}}}}, "-"},
          {"list literal", "{{ [1, 'a', [2]] }}", {}, "[1,\"a\",[2]]"},
          {"string escapes", R"({{ "a\"b\\c" ~ 'it\'s' }})", {}, "a\"b\\cit's"},
          {"comments vanish", "a{# note {{ x }} #}b", {}, "ab"},
          {"whitespace control", "<ul>\n  {%- for x in xs %}\n  <li>{{ x }}</li>\n  {%- endfor %}\n</ul>",
           {{"xs", {1, 2}}}, "<ul>\n  <li>1</li>\n  <li>2</li>\n</ul>"},
          {"trim after a tag", "{% if true -%}\n   x  {#- c -#}  \ny{{- ' z' }}{% endif %}", {}, "xy z"},
          {"a lone brace is text", "{ a } {x}", {}, "{ a } {x}"},
      },
      "page.txt");
}

// loop.index counts from 1 and loop.index0 from 0, so ["a","b"] first writes "10truefalse2;". An
// inner loop gets its own loop. A set inside an if survives it. A set inside a for does not
// outlive the pass: n is 0+1, then 0+2, then 0 again, giving "120". items yields pairs in byte
// order of the keys, so "AError" < "ZError" < "aError".
TEST(TemplateRenderTest, Statements) {
  expect_renders(
      {
          {"if, elif, else",
           "{% for s in ['failed', 'blocked', 'other'] %}{% if s == 'failed' %}F{% elif s == 'blocked' %}B"
           "{% else %}O{% endif %}{% endfor %}",
           {}, "FBO"},
          {"loop variables",
           "{% for x in xs %}{{ loop.index }}{{ loop.index0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }};"
           "{% endfor %}",
           {{"xs", {"a", "b"}}}, "10truefalse2;21falsetrue2;"},
          {"nested loops each have their loop", "{% for a in [1, 2] %}{% for b in [1] %}{{ loop.index }}{% endfor %}"
                                                "{{ loop.index }}{% endfor %}",
           {}, "1112"},
          {"else of an empty loop", "{% for x in xs %}{{ x }}{% else %}none{% endfor %}",
           {{"xs", nlohmann::json::array()}}, "none"},
          {"pairs of an object in key order", "{% for k, v in counts|items %}{{ k }}={{ v }} {% endfor %}",
           {{"counts", {{"ZError", 1}, {"AError", 2}, {"aError", 3}}}}, "AError=2 ZError=1 aError=3 "},
          {"loop over rows", "{% for j in jobs %}{{ j.id }}:{{ j.class_name }} {% endfor %}",
           {{"jobs", {kJob, {{"id", 8}, {"class_name", "B"}}}}}, "7:Mailer 8:B "},
          {"range", "{% for p in range(3) %}{{ p }}{% endfor %}|{% for p in range(lo, hi + 1) %}{{ p }}{% endfor %}",
           {{"lo", 4}, {"hi", 6}}, "012|456"},
          {"empty range", "{% for p in range(5, 2) %}{{ p }}{% else %}-{% endfor %}", {}, "-"},
          {"set, and set inside if reaches on", "{% set a = 'x' %}{% if true %}{% set a = a ~ 'y' %}{% endif %}{{ a }}",
           {}, "xy"},
          {"set inside a loop stays in the loop", "{% set n = 0 %}{% for x in [1, 2] %}{% set n = n + x %}{{ n }}"
                                                  "{% endfor %}{{ n }}",
           {}, "120"},
          {"set shadows the context", "{% set name = 'local' %}{{ name }}", {{"name", "context"}}, "local"},
          {"filter arguments as in the list pages",
           "{% set filter_args = '' %}"
           "{% if filter_class_name %}{% set filter_args = 'class_name=' ~ filter_class_name|urlencode %}{% endif %}"
           "{% if filter_queue_name %}{% if filter_args %}{% set filter_args = filter_args ~ '&' %}{% endif %}"
           "{% set filter_args = filter_args ~ 'queue_name=' ~ filter_queue_name|urlencode %}{% endif %}"
           "{{ filter_args }}",
           {{"filter_class_name", "Mail Job&x=1"}, {"filter_queue_name", "low/%"}},
           "class_name=Mail%20Job%26x%3D1&queue_name=low%2F%25"},
      },
      "page.txt");
}

// length counts characters, not bytes, so "é€x" gives 3. truncate(10) on "hello world foo" keeps
// 10 - 3 = 7 characters, "hello w", then drops back to the last blank, giving "hello...". With
// killwords it keeps "hello w...". Text with no blank is cut inside: "abcde...". default replaces
// only undefined, unless its boolean flag also makes it replace null, "" and other falsy values.
TEST(TemplateRenderTest, Filters) {
  expect_renders(
      {
          {"length of text counts characters", "{{ s|length }}", {{"s", "\u00e9\u20acx"}}, "3"},
          {"length of a list and an object", "{{ l|length }} {{ o|length }} {{ ''|length }}",
           {{"l", {1, 2}}, {"o", {{"a", 1}}}}, "2 1 0"},
          {"urlencode escapes all but unreserved", "{{ s|urlencode }}", {{"s", "a b/c?d#e%f&g=h+i~-._Z9"}},
           "a%20b%2Fc%3Fd%23e%25f%26g%3Dh%2Bi~-._Z9"},
          {"urlencode of non-ASCII and numbers", "{{ s|urlencode }} {{ 5|urlencode }}", {{"s", "\u00e9"}}, "%C3%A9 5"},
          {"default of undefined", "{{ x|default('d') }} {{ x|default }}|", {}, "d |"},
          {"default keeps null and false", "[{{ n|default('d') }}] {{ f|default('d') }}",
           {{"n", nullptr}, {"f", false}}, "[] false"},
          {"default with boolean replaces falsy", "{{ n|default('d', true) }} {{ e|default(boolean=true, value=0) }}",
           {{"n", nullptr}, {"e", ""}}, "d 0"},
          {"title", "{{ 'active'|title }} {{ 'PAUSED'|title }} {{ 'in-progress job'|title }} [{{ ''|title }}]", {},
           "Active Paused In-Progress Job []"},
          {"title of non-ASCII leaves it", "{{ '\u00e9t\u00c9 x'|title }}", {}, "\u00e9t\u00c9 X"},
          {"abs", "{{ x|abs }} {{ 3|abs }} {{ y|abs }} {{ 0|abs }} {{ u|abs }}",
           {{"x", -12}, {"y", -1.5}, {"u", 18446744073709551615u}}, "12 3 1.5 0 18446744073709551615"},
          {"a filter binds tighter than unary minus", "{{ -12|abs }} {{ (-12)|abs }}", {}, "-12 12"},
          {"truncate leaves short text", "{{ s|truncate(5) }}|{{ t|truncate(5) }}", {{"s", "abc"}, {"t", "abcde"}},
           "abc|abcde"},
          {"truncate cuts at a word", "{{ s|truncate(10) }}", {{"s", "hello world foo"}}, "hello..."},
          {"truncate without a blank cuts inside", "{{ s|truncate(8) }}", {{"s", "abcdefghijkl"}}, "abcde..."},
          {"truncate killing words", "{{ s|truncate(10, true) }}", {{"s", "hello world foo"}}, "hello w..."},
          {"truncate counts characters", "{{ s|truncate(5, killwords=true) }}",
           {{"s", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}}, "\u00e9\u00e9..."},
          {"truncate with its own end", "{{ s|truncate(4, end='\u2026') }}|{{ s|truncate(3, end='') }}",
           {{"s", "abcdef"}}, "abc\u2026|abc"},
          {"truncate of 50 as the overview uses it", "{{ e|truncate(50) }}", {{"e", std::string(60, 'x')}},
           std::string(47, 'x') + "..."},
          {"tojson escapes what could end a script or an attribute",
           "{{ s|tojson }} {{ o|tojson }} {{ 3|tojson }} {{ n|tojson }}",
           {{"s", "</script><a href='x'>&"}, {"o", {{"k", "\u00e9\"\\"}}}, {"n", nullptr}},
           "\"\\u003c/script\\u003e\\u003ca href=\\u0027x\\u0027\\u003e\\u0026\" {\"k\":\"\u00e9\\\"\\\\\"} 3 null"},
          {"chained filters", "{{ s|default('a b')|title|length }}", {}, "3"},
      },
      "page.txt");
}

TEST(TemplateRenderTest, HtmlTemplatesEscapeWhatTheyWrite) {
  const nlohmann::json context = {{"s", "&<>\"'/"}, {"l", {"<"}}, {"n", 5}};
  expect_renders(
      {
          {"each character", "{{ s }}", context, "&amp;&lt;&gt;&quot;&#x27;&#x2F;"},
          {"other characters stay", "{{ 'a-b_c.d \u00e9 %' }}", {}, "a-b_c.d \u00e9 %"},
          {"template text is not escaped", "<p class=\"x\">{{ n }}</p>", context, "<p class=\"x\">5</p>"},
          {"lists as escaped JSON", "{{ l }}", context, "[&quot;&lt;&quot;]"},
          {"safe", "{{ s|safe }}", context, "&<>\"'/"},
          {"safe survives set and default", "{% set x = s|safe %}{{ x }}{{ m|default(s|safe) }}", context,
           "&<>\"'/&<>\"'/"},
          {"concatenation with a safe part escapes the other", "{{ '<b>'|safe ~ s ~ '</b>'|safe }}", context,
           "<b>&amp;&lt;&gt;&quot;&#x27;&#x2F;</b>"},
          {"concatenation without a safe part is escaped once", "{{ '<' ~ '>' }}", {}, "&lt;&gt;"},
          {"filters produce unsafe text", "{{ s|title }}", context, "&amp;&lt;&gt;&quot;&#x27;&#x2F;"},
          {"tojson is written as it is", "<script>f({{ s|tojson }})</script>", context,
           "<script>f(\"\\u0026\\u003c\\u003e\\\"\\u0027/\")</script>"},
      },
      "page.html");
  // The same context in a .txt template comes out unescaped. Any name ending in "html", such as
  // page.xhtml, escapes.
  expect_renders({{"no escaping outside html", "{{ s }}", context, "&<>\"'/"}}, "page.txt");
  expect_renders({{"any name ending in html", "{{ '<' }}", {}, "&lt;"}}, "page.xhtml");
}

TEST(TemplateRenderTest, Inheritance) {
  // The child's text outside its blocks is only newlines, which are not written. The endblock may
  // repeat the block name ("endblock content").
  const Templates two_levels = {
      {"base.html", "<title>{% block title %}Control Plane{% endblock %}</title>|{% block content %}{% endblock %}|"
                    "{{ version }}"},
      {"page.html", "{% extends \"base.html\" %}\n{% block content %}<b>{{ name }}</b>{% endblock content %}\n"},
  };
  EXPECT_EQ(render_last(two_levels, {{"name", "<x>"}, {"version", "0.3.14"}}),
            "<title>Control Plane</title>|<b>&lt;x&gt;</b>|0.3.14");

  // page.html overrides title and inner, a block that exists only inside layout's content.
  // layout's own foot override stays, so the result is "[P][L(p1)][LF]".
  const Templates three_levels = {
      {"base.html", "[{% block title %}T{% endblock %}][{% block content %}C{% endblock %}][{% block foot %}F"
                    "{% endblock %}]"},
      {"layout.html", "{% extends 'base.html' %}{% block content %}L({% block inner %}i{% endblock %})"
                      "{% endblock %}{% block foot %}LF{% endblock %}"},
      {"page.html", "{% extends 'layout.html' %}{% block title %}P{% endblock %}{% block inner %}p{{ x }}"
                    "{% endblock %}"},
  };
  EXPECT_EQ(render_last(three_levels, {{"x", 1}}), "[P][L(p1)][LF]");

  // The parent renders alone too, with its own defaults.
  Environment environment;
  // Reusing one Environment shows that layout.html and base.html still render alone with their own
  // defaults. A null context is accepted like an empty one.
  for (const auto& [name, source] : three_levels) environment.add_template(name, source);
  EXPECT_EQ(environment.render("layout.html", {}), "[T][L(i)][LF]");
  EXPECT_EQ(environment.render("base.html", nullptr), "[T][C][F]");

  // Autoescape follows the template that holds the block.
  const Templates mixed = {
      {"frame.txt", "{{ s }}|{% block b %}{% endblock %}"},
      {"page.html", "{% extends 'frame.txt' %}{% block b %}{{ s }}{% endblock %}"},
  };
  // frame.txt writes s raw, but the block defined in page.html escapes it, giving "<|&lt;".
  EXPECT_EQ(render_last(mixed, {{"s", "<"}}), "<|&lt;");

  // A set inside a block stays in the block.
  const Templates scoped = {
      {"base.txt", "{% set v = 'base' %}{% block a %}{% endblock %}{{ v }}"},
      {"page.txt", "{% extends 'base.txt' %}{% block a %}{% set v = 'page' %}{{ v }}|{% endblock %}"},
  };
  // The child's set changes v only inside its block, so base's {{ v }} after the block still
  // writes "base".
  EXPECT_EQ(render_last(scoped, {}), "page|base");
}

// The pager shows page 1, a window lo..hi around the current page clamped to 2..total-1, ellipses
// for skipped pages, and the last page when total_pages is known. Without a total, has_next
// extends the window one page and adds a trailing gap. For page 5 of 10: lo = 4, hi = 6, trailing
// is 6 < 9, giving "1 … 4 5 6 … 10".
const char* const kPager =
    "{% macro num(base_path, path, p, page, filter_args='') %}"
    "{% if p == page %}{{ p }}{% else %}<a href=\"{{ base_path }}/{{ path }}?page={{ p }}"
    "{% if filter_args %}&{{ filter_args }}{% endif %}\">{{ p }}</a>{% endif %}"
    "{% endmacro %}"
    "{% macro gap() %}\u2026{% endmacro %}"
    "{% macro bar(base_path, path, page, total_pages=0, has_next=false, filter_args='') %}"
    "{% set lo = page - 1 %}{% if lo < 2 %}{% set lo = 2 %}{% endif %}{% set hi = page %}{% set trailing = false %}"
    "{% if total_pages > 0 %}{% set hi = page + 1 %}{% if hi > total_pages - 1 %}{% set hi = total_pages - 1 %}"
    "{% endif %}{% set trailing = hi < total_pages - 1 %}"
    "{% elif has_next %}{% set hi = page + 1 %}{% set trailing = true %}{% endif %}"
    "{{ num(base_path, path, 1, page, filter_args) }}"
    "{% if lo > 2 %} {{ gap() }}{% endif %}"
    "{% for p in range(lo, hi + 1) %} {{ num(base_path=base_path, path=path, p=p, page=page, "
    "filter_args=filter_args) }}{% endfor %}"
    "{% if trailing %} {{ gap() }}{% endif %}"
    "{% if total_pages > 1 %} {{ num(base_path, path, total_pages, page, filter_args) }}{% endif %}"
    "{% endmacro %}";

TEST(TemplateRenderTest, MacrosWithNamedArgumentsAndDefaults) {
  const std::string page =
      "{% import '_pagination.html' as pagination %}"
      "{{ pagination.bar(base_path=base_path, path='queues/' ~ name, page=page, total_pages=total) }}";
  const auto render_pager = [&](nlohmann::json context) {
    return render_last({{"_pagination.html", kPager}, {"page.html", page}}, context);
  };
  // Values from the context are escaped, so "/admin" and 'queues/' ~ name show their slashes as
  // &#x2F;. The literal '/' and "?page=" in the macro text are not escaped.
  EXPECT_EQ(render_pager({{"base_path", "/admin"}, {"name", "low"}, {"page", 5}, {"total", 10}}),
            "<a href=\"&#x2F;admin/queues&#x2F;low?page=1\">1</a> \u2026 "
            "<a href=\"&#x2F;admin/queues&#x2F;low?page=4\">4</a> 5 "
            "<a href=\"&#x2F;admin/queues&#x2F;low?page=6\">6</a> \u2026 "
            "<a href=\"&#x2F;admin/queues&#x2F;low?page=10\">10</a>");
  // Page 1 of 1: lo = 2, and hi is clamped to 0, so range(2, 1) is empty. trailing is 0 < 0, which
  // is false, and the last page is skipped because total_pages is not above 1. Only "1" remains.
  EXPECT_EQ(render_pager({{"base_path", ""}, {"name", "q"}, {"page", 1}, {"total", 1}}), "1");

  // Defaults apply where no argument is passed; filter_args reaches the inner macro.
  const std::string open_ended =
      "{% from '_pagination.html' import bar, num as number %}"
      "{{ bar('', 'finished-jobs', 2, has_next=true, filter_args='a=1') }}|{{ number('', 'x', 3, 3) }}";
  // With no total, page 2 and has_next: lo = 2, hi = 3, trailing true, and no last page, giving "1
  // 2 3 …". num is imported as number, and number('', 'x', 3, 3) writes only "3", because p equals
  // page.
  EXPECT_EQ(render_last({{"_pagination.html", kPager}, {"page.html", open_ended}}, {}),
            "<a href=\"/finished-jobs?page=1&a=1\">1</a> 2 <a href=\"/finished-jobs?page=3&a=1\">3</a> \u2026|3");
}

// A macro sees only its arguments, not the render context. An omitted argument without a default
// is undefined. A default may read an earlier argument. A macro can be called above its
// definition. Its locals, even one named like an outer variable, end with the call.
TEST(TemplateRenderTest, MacroScope) {
  expect_renders(
      {
          {"a macro sees only its arguments",
           "{% macro m(a) %}{{ a }}/{{ secret|default('hidden') }}{% endmacro %}{{ m('arg') }}", {{"secret", "s"}},
           "arg/hidden"},
          {"a missing argument without default is undefined",
           "{% macro m(a, b) %}{{ b|default('no b') }}{% endmacro %}{{ m(1) }}", {}, "no b"},
          {"defaults may read earlier arguments", "{% macro m(a, b=a ~ '!') %}{{ b }}{% endmacro %}{{ m('x') }}", {},
           "x!"},
          {"a macro defined below its call", "{{ later() }}{% macro later() %}L{% endmacro %}", {}, "L"},
          {"macro output is not escaped again", "{% macro m(x) %}<i>{{ x }}</i>{% endmacro %}{{ m('<') }}", {},
           "<i>&lt;</i>"},
          {"a macro's locals end with it",
           "{% set v = 1 %}{% macro m() %}{% set v = 2 %}{{ v }}{% endmacro %}{{ m() }}{{ v }}", {}, "21"},
      },
      "page.html");
}

// Escaping follows the template that defines the macro: raw() from lib.txt writes '<' unescaped
// inside an html page, while the page's own '<' is escaped.
TEST(TemplateRenderTest, ImportedMacrosEscapeByTheirOwnTemplate) {
  const Templates templates = {
      {"lib.txt", "{% macro raw(x) %}{{ x }}{% endmacro %}"},
      {"page.html", "{% import 'lib.txt' as lib %}{{ lib.raw('<') }}{{ '<' }}"},
  };
  EXPECT_EQ(render_last(templates, {}), "<&lt;");
}

// A child template may import outside its blocks, and the imported name is visible inside them.
TEST(TemplateRenderTest, ImportsInsideABlockOfAChildTemplate) {
  const Templates templates = {
      {"_m.html", "{% macro hi(name) %}hi {{ name }}{% endmacro %}"},
      {"base.html", "<{% block content %}{% endblock %}>"},
      {"page.html", "{% extends 'base.html' %}{% import '_m.html' as m %}{% block content %}{{ m.hi(n) }}"
                    "{% endblock %}"},
  };
  EXPECT_EQ(render_last(templates, {{"n", "Ada"}}), "<hi Ada>");
}

// One registration serves repeated renders with different contexts. render_to appends to the given
// string instead of replacing it, so "head:" is kept.
TEST(TemplateRenderTest, RendersOftenFromOneRegistration) {
  Environment environment;
  environment.add_template("page.html", "{% for r in rows %}{{ r.n }}{% endfor %}");
  for (int i = 0; i < 3; ++i) {
    nlohmann::json context = {{"rows", {{{"n", i}}, {{"n", i + 1}}}}};
    EXPECT_EQ(environment.render("page.html", context), std::to_string(i) + std::to_string(i + 1));
  }
  std::string out = "head:";
  environment.render_to(out, "page.html", {{"rows", {{{"n", 9}}}}});
  EXPECT_EQ(out, "head:9");
  EXPECT_TRUE(environment.has_template("page.html"));
  EXPECT_FALSE(environment.has_template("other.html"));
}

// template_names returns names sorted by bytes, so uppercase 'S' sorts before '_', which sorts
// before lowercase letters.
TEST(TemplateRenderTest, ListsTemplateNamesInByteOrder) {
  Environment environment;
  for (const char* name : {"base.html", "_pagination.html", "workers.html", "Stats.html"}) {
    environment.add_template(name, "x");
  }
  EXPECT_EQ(environment.template_names(),
            (std::vector<std::string>{"Stats.html", "_pagination.html", "base.html", "workers.html"}));
}

}  // namespace
}  // namespace tavrin::templating
