#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "templating/environment.hpp"

namespace tavrin::templating {
namespace {

// Registered before each case, so that cases can extend and import them.
void add_library(Environment& environment) {
  // base.html gives extends cases an empty "content" block. _m.html gives import cases a macro bar
  // with one required and one defaulted parameter. The extends and import refusals show that
  // references are resolved when page.html is added, so these must be registered first.
  environment.add_template("base.html", "{% block content %}{% endblock %}");
  environment.add_template("_m.html", "{% macro bar(a, b=1) %}{{ a }}{{ b }}{% endmacro %}");
}

// `what` labels the case in failure output. `line` is the 1-based line the error reports, for
// example 3 for "\n\n{% if x", whose unclosed tag starts on the third line.
struct RefusedCase {
  const char* what;
  std::string source;
  int line;
  std::string reason;
};

TEST(TemplateErrorTest, MalformedTemplatesAreRefusedWithNameLineAndReason) {
  const RefusedCase cases[] = {
      {"unclosed output tag", "a\n{{ x ", 2, "tag '{{' is not closed"},
      {"unclosed statement tag", "\n\n{% if x", 3, "tag '{%' is not closed"},
      {"unclosed comment", "{# note\n", 1, "comment '{#' is not closed"},
      {"unclosed string", "{{ 'abc }}", 1, "string is not closed"},
      {"unknown escape in a string", "{{ '\\q' }}", 1, "unknown escape '\\q' in string"},
      {"unexpected character", "\n{{ a $ b }}", 2, "unexpected character '$'"},
      {"unclosed if", "{% if x %}\nyes\n", 1, "'if' tag is not closed"},
      {"unclosed for", "x\n{% for a in b %}{% if a %}{% endif %}", 2, "'for' tag is not closed"},
      {"unclosed block", "{% block a %}", 1, "'block' tag is not closed"},
      {"unclosed macro", "{% macro m() %}", 1, "'macro' tag is not closed"},
      {"unknown tag", "\n{% frobnicate x %}", 2, "unknown tag 'frobnicate'"},
      {"tag without a name", "{% 'x' %}", 1, "expected a tag name, found string \"x\""},
      {"incomplete expression", "{{ 1 + }}", 1, "expected an expression, found end of tag"},
      {"two expressions in one tag", "{{ a b }}", 1, "expected end of '{{' tag, found 'b'"},
      {"empty output tag", "{{ }}", 1, "expected an expression, found end of tag"},
      {"unbalanced parenthesis", "{{ (a }}", 1, "expected ')', found end of tag"},
      {"integer out of range", "{{ 99999999999999999999 }}", 1, "integer 99999999999999999999 is out of range"},
      {"chained comparison", "{{ 1 < 2 < 3 }}", 1, "comparisons cannot be chained"},
      {"unknown test", "{{ a is odd }}", 1, "unknown test 'odd'"},
      {"unknown filter", "\n\n{{ x|shout }}", 3, "unknown filter 'shout'"},
      {"too many filter arguments", "{{ x|truncate(1, true, '', 4) }}", 1,
       "filter 'truncate' takes at most 3 arguments, 4 given"},
      {"unknown filter argument", "{{ x|default(fallback=1) }}", 1, "filter 'default' has no parameter 'fallback'"},
      {"filter argument given twice", "{{ x|truncate(5, length=6) }}", 1,
       "filter 'truncate' got argument 'length' twice"},
      {"positional after named", "{{ x|truncate(length=5, true) }}", 1,
       "a positional argument cannot follow a named one"},
      {"endblock name mismatch", "{% block content %}\n{% endblock other %}", 2,
       "'endblock other' does not match block 'content'"},
      {"wrong end tag", "{% if a %}\n{% endfor %}", 2,
       "unexpected 'endfor': the open 'if' tag expects 'elif' or 'else' or 'endif'"},
      {"end tag with nothing open", "x\n{% endif %}", 2, "unexpected 'endif': no tag is open"},
      {"else with nothing open", "{% else %}", 1, "unexpected 'else': no tag is open"},
      {"block defined twice", "{% block a %}{% endblock %}\n{% block a %}{% endblock %}", 2,
       "block 'a' is defined twice"},
      {"block inside a macro", "{% macro m() %}\n{% block a %}{% endblock %}{% endmacro %}", 2,
       "a block cannot stand inside a macro"},
      {"macro defined twice", "{% macro m() %}{% endmacro %}{% macro m() %}{% endmacro %}", 1,
       "macro 'm' is defined twice"},
      {"macro parameter twice", "{% macro m(a, a) %}{% endmacro %}", 1, "macro 'm' has two parameters named 'a'"},
      {"nested macro", "{% if x %}{% macro m() %}{% endmacro %}{% endif %}", 1,
       "'macro' must stand at the top level of the template"},
      {"extends of an unknown template", "\n{% extends 'missing.html' %}", 2,
       "extends unknown template 'missing.html'"},
      {"extends twice", "{% extends 'base.html' %}\n{% extends 'base.html' %}", 2,
       "a template can extend only one other"},
      {"extends inside a block", "{% block a %}{% extends 'base.html' %}{% endblock %}", 1,
       "'extends' must stand at the top level of the template"},
      {"output outside blocks of a child", "{% extends 'base.html' %}\n\n{{ x }}", 3,
       "a template that extends another may hold only blocks, imports and macros outside its blocks"},
      {"import of an unknown template", "{% import 'nope.html' as n %}", 1, "imports unknown template 'nope.html'"},
      {"from-import of an unknown macro", "\n{% from '_m.html' import bar, baz %}", 2,
       "template '_m.html' has no macro 'baz'"},
      {"unknown macro of an import", "{% import '_m.html' as m %}\n{{ m.baz() }}", 2,
       "template '_m.html' has no macro 'baz'"},
      {"call through a name that is no import", "{{ job.run() }}", 1, "'job' is not an imported template"},
      {"unknown function", "{{ shout('x') }}", 1, "unknown macro or function 'shout'"},
      {"call of an expression", "{{ x.y.z() }}", 1, "only macros and range can be called"},
      {"too many macro arguments", "{% import '_m.html' as m %}{{ m.bar(1, 2, 3) }}", 1,
       "macro 'bar' takes at most 2 arguments, 3 given"},
      {"unknown macro argument", "{% from '_m.html' import bar %}{{ bar(c=1) }}", 1,
       "macro 'bar' has no parameter 'c'"},
      {"range with three arguments", "{{ range(1, 2, 3) }}", 1, "range takes one or two positional arguments"},
      {"import as a name used twice", "{% import '_m.html' as m %}{% import 'base.html' as m %}", 1,
       "'m' names two imports"},
  };
  // A fresh Environment per case means a template wrongly accepted by one case cannot satisfy or
  // break the imports and extends of the next.
  for (const auto& c : cases) {
    Environment environment;
    add_library(environment);
    try {
      environment.add_template("page.html", c.source);
      // ADD_FAILURE is non-fatal, so an accepted case is reported and the loop still checks the
      // remaining cases.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const TemplateError& error) {
      EXPECT_EQ(error.template_name(), "page.html") << c.what;
      EXPECT_EQ(error.line(), c.line) << c.what;
      EXPECT_EQ(error.reason(), c.reason) << c.what;
      EXPECT_EQ(std::string(error.what()), "page.html line " + std::to_string(c.line) + ": " + c.reason) << c.what;
    }
    // A refused template must leave no trace: has_template stays false after the throw.
    EXPECT_FALSE(environment.has_template("page.html")) << c.what;
  }
}

// Adding a name a second time throws. The first registration is kept, so the later render still
// gives "x", not "y".
TEST(TemplateErrorTest, ANameIsRegisteredOnce) {
  Environment environment;
  environment.add_template("a.html", "x");
  try {
    environment.add_template("a.html", "y");
    FAIL() << "accepted";
  } catch (const TemplateError& error) {
    // A name-level error carries no line, so what() is just "name: reason".
    EXPECT_STREQ(error.what(), "a.html: a template of this name is already registered");
  }
  EXPECT_EQ(environment.render("a.html", {}), "x");
}

// failing_template can differ from the rendered page. A failure inside an imported macro is
// reported in the macro's own template, at its line there.
struct FailedRenderCase {
  const char* what;
  std::string source;
  nlohmann::json context;
  std::string failing_template;
  int line;
  std::string reason;
};

TEST(TemplateErrorTest, RenderFailuresNameTemplateAndLine) {
  // big holds the largest signed 64-bit integer, so big + 1 must raise an overflow error instead
  // of wrapping. job.tags is empty, so job.tags[0] is out of range and counts as undefined.
  const nlohmann::json context = {{"job", {{"id", 1}, {"tags", nlohmann::json::array()}}},
                                  {"text", "abc"},
                                  {"counts", {{"a", 1}}},
                                  {"big", 9223372036854775807}};
  const FailedRenderCase cases[] = {
      {"undefined variable", "ok\n{{ missing }}", context, "page.html", 2, "'missing' is undefined"},
      {"attribute of an undefined variable", "{{ nothing.id }}", context, "page.html", 1, "'nothing' is undefined"},
      {"missing attribute", "{{ job.nope }}", context, "page.html", 1, "'job.nope' is undefined"},
      {"index out of range", "{{ job.tags[0] }}", context, "page.html", 1, "'job.tags[0]' is undefined"},
      {"loop over an undefined list", "\n{% for q in queue_counts %}{% endfor %}", context, "page.html", 2,
       "'queue_counts' is undefined"},
      {"loop over an object", "{% for k in counts %}{% endfor %}", context, "page.html", 1,
       "cannot loop over an object"},
      {"loop over text", "{% for c in text %}{% endfor %}", context, "page.html", 1, "cannot loop over a string"},
      {"unpacking what is no pair", "{% for k, v in [1] %}{% endfor %}", context, "page.html", 1,
       "cannot unpack an integer into k, v"},
      {"length of an undefined list", "{{ queue_counts|length }}", context, "page.html", 1,
       "'queue_counts' is undefined"},
      {"comparison with undefined", "{% if missing > 0 %}{% endif %}", context, "page.html", 1,
       "'missing' is undefined"},
      {"comparison of unlike types", "{% if text < 1 %}{% endif %}", context, "page.html", 1,
       "cannot compare a string with an integer"},
      {"arithmetic on text", "{{ text + 1 }}", context, "page.html", 1,
       "cannot add a string and an integer (use ~ to join text)"},
      {"integer overflow", "{{ big + 1 }}", context, "page.html", 1, "integer overflow"},
      {"concatenating undefined", "{{ 'a' ~ missing }}", context, "page.html", 1, "'missing' is undefined"},
      {"bad truncate length", "{{ text|truncate('5') }}", context, "page.html", 1,
       "truncate needs an integer length, not a string"},
      {"truncate length below its end", "{{ text|truncate(2) }}", context, "page.html", 1,
       "truncate length 2 is shorter than its end text"},
      {"bad truncate end", "{{ text|truncate(5, end=1) }}", context, "page.html", 1,
       "truncate needs a string end, not an integer"},
      {"abs of text", "{{ text|abs }}", context, "page.html", 1, "abs needs a number, not a string"},
      {"length of a number", "{{ 5|length }}", context, "page.html", 1, "length of an integer is not defined"},
      {"urlencode of a list", "{{ job.tags|urlencode }}", context, "page.html", 1, "urlencode needs text, not a list"},
      {"items of a list", "{{ job.tags|items }}", context, "page.html", 1, "items needs an object, not a list"},
      {"writing the loop variable", "{% for x in [1] %}{{ loop }}{% endfor %}", context, "page.html", 1,
       "the loop variable cannot be written as text"},
      {"tojson of undefined", "{{ missing|tojson }}", context, "page.html", 1, "'missing' is undefined"},
      {"range of text", "{{ range(text) }}", context, "page.html", 1, "range needs integers, not a string"},
      {"failure inside an imported macro", "{% import '_m.html' as m %}\n{{ m.fail() }}", context, "_m.html", 3,
       "'missing' is undefined"},
      {"failure inside a block of the child", "{% extends 'base.html' %}\n{% block content %}\n{{ missing }}"
                                              "{% endblock %}",
       context, "page.html", 3, "'missing' is undefined"},
      {"a macro that calls itself without end", "{% macro m() %}{{ m() }}{% endmacro %}{{ m() }}", context,
       "page.html", 1, "macro calls nest more than 64 deep"},
  };
  // The library is re-registered inside the loop so that each case starts from the same three
  // templates.
  for (const auto& c : cases) {
    Environment environment;
    // Here base.html wraps its block in <...> and _m.html defines fail(). Both are registered
    // before page.html, whose extends and imports need them at registration.
    environment.add_template("base.html", "<{% block content %}{% endblock %}>");
    environment.add_template("_m.html", "{% macro fail() %}\n\n{{ missing }}{% endmacro %}");
    // This add_template sits outside the try, so a source that were refused at registration would
    // escape the test as an exception instead of passing as a render failure.
    environment.add_template("page.html", c.source);
    try {
      environment.render("page.html", c.context);
      // Non-fatal, like the refusal loop, so every case is checked even after one renders by
      // mistake.
      ADD_FAILURE() << c.what << ": rendered";
    } catch (const TemplateError& error) {
      EXPECT_EQ(error.template_name(), c.failing_template) << c.what;
      EXPECT_EQ(error.line(), c.line) << c.what;
      EXPECT_EQ(error.reason(), c.reason) << c.what;
    }
  }
}

TEST(TemplateErrorTest, UnknownTemplateAndBadContext) {
  Environment environment;
  environment.add_template("page.html", "x");
  try {
    environment.render("missing.html", {});
    FAIL() << "rendered";
  } catch (const TemplateError& error) {
    EXPECT_EQ(error.template_name(), "missing.html");
    EXPECT_EQ(error.line(), 0);
    EXPECT_STREQ(error.what(), "missing.html: no template of this name is registered");
  }
  EXPECT_THROW(environment.render("page.html", nlohmann::json::array()), TemplateError);
}

}  // namespace
}  // namespace tavrin::templating
