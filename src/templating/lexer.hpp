// Splits a template's text into literal text and the tokens of its tags.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::templating {

enum class TokenKind {
  text,           // literal text between tags, after whitespace control
  output_open,    // {{
  statement_open, // {%
  close,          // }} or %}, whichever closes the open tag
  name,
  string,         // the literal's value, escapes resolved
  integer,
  real,           // digits, a point and digits
  symbol,         // ( ) [ ] . , | ~ + - = == != < <= > >=
  end,            // end of the template
};

struct Token {
  TokenKind kind;
  std::string text;
  int line;
};

// Comments are dropped; a "-" inside a tag's delimiter ({%- or -%}, likewise
// for {{ }} and {# #}) trims the white space on that side of the tag.
// Throws TemplateError for an unclosed tag, comment or string, or a character
// no token starts with.
std::vector<Token> tokenize(const std::string& template_name, std::string_view source);

}  // namespace tavrin::templating
