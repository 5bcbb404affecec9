// The template engine: templates registered by name, parsed once, rendered
// with a JSON object as context.
//
// Syntax: {{ expr }}, {% if/elif/else/endif %}, {% for x in list %} (or
// `for key, value in pairs`, an `else` for an empty list, and loop.index,
// index0, first, last, length), {% set name = expr %}, {% extends "t" %} with
// {% block name %}, {% macro name(a, b=default) %}, {% import "t" as m %} and
// {% from "t" import name as other %}, {# comments #}, and "-" inside a tag's
// delimiter to trim the white space beside it. Expressions: literals
// (strings, integers, decimals, true/false/none, lists), names, `.attr` and `[index]`,
// `~`, + and -, comparisons, and/or/not, `is defined`/`undefined`/`none`,
// macro calls with positional and named arguments, range(stop) and
// range(start, stop), and the filters abs, default, items (an object's
// key-value pairs in key order), length, safe, title, tojson (JSON safe inside
// a script element or a single-quoted attribute), truncate and urlencode.
//
// A name missing from the context is undefined: it is false in a condition
// and replaced by `default`; writing it, looping over it, reading its
// attributes, comparing it or filtering it otherwise fails the render. A
// missing attribute or list item is undefined too. None is written as nothing.
// A `set` inside a loop, a block or a macro ends with it.
//
// A template whose name ends in "html" escapes what it writes, unless the
// value is marked `safe` (macro output counts as safe).
//
// Registration is not thread-safe; rendering is (const), and never re-parses.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "templating/template_error.hpp"

namespace tavrin::templating {

struct Template;

class Environment {
 public:
  Environment();
  ~Environment();
  Environment(Environment&&) noexcept;
  Environment& operator=(Environment&&) noexcept;

  // Parses `source` and resolves its `extends` and imports, which must name
  // templates registered before it. Throws TemplateError (with this name and
  // the line) for a malformed text, a reference to an unknown template or
  // macro, or a name already registered; the engine is unchanged then.
  void add_template(const std::string& name, std::string_view source);

  bool has_template(std::string_view name) const;
  // Registered names in byte order.
  std::vector<std::string> template_names() const;

  // Renders a registered template with `context` (an object, or null for an
  // empty one). Throws TemplateError naming the template and line that failed.
  std::string render(std::string_view name, const nlohmann::json& context) const;
  // The same, appending to `out`; on failure `out` may hold a partial page.
  void render_to(std::string& out, std::string_view name, const nlohmann::json& context) const;

 private:
  void link(Template& tree) const;

  std::map<std::string, std::shared_ptr<const Template>, std::less<>> templates_;
};

}  // namespace tavrin::templating
