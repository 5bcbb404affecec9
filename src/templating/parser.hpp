// Parses a template's text into its tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "templating/syntax.hpp"

namespace tavrin::templating {

// The tree of one template, with `extends`, imports and calls recorded but not
// yet resolved against other templates (Environment links them). Autoescape
// is on when the name ends in "html". Throws TemplateError for a malformed text.
std::shared_ptr<Template> parse_template(std::string name, std::string_view source);

}  // namespace tavrin::templating
