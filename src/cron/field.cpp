/*
 * Parses one cron field into a bit set. parse splits the text at commas and ORs together each
 * element's bits. parse_element reads an optional `/step`, then `*` or `?`, a range or a single
 * value, and sets every step-th value from first to last. Values are digits or names from the
 * syntax's list, checked against the field's inclusive min and max. Every problem throws
 * ParseError quoting the field's name and its full text.
 */
#include "cron/field.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "cron/parse_error.hpp"

namespace tavrin::cron {
namespace {

class FieldParser {
 public:
  FieldParser(std::string_view text, const FieldSyntax& syntax) : text_(text), syntax_(syntax) {}

  // An empty text gives one empty element and fails, as does a trailing comma such as "1,".
  ValueSet parse() const {
    ValueSet set = 0;
    std::string_view rest = text_;
    while (true) {
      auto comma = rest.find(',');
      set |= parse_element(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return set;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw ParseError(fmt::format("{} field \"{}\": {}", syntax_.name, text_, why));
  }

  ValueSet parse_element(std::string_view element) const {
    if (element.empty()) fail("empty list element");

    // Without a slash the step is 1, so the loop below fills the whole span.
    int step = 1;
    bool stepped = false;
    if (auto slash = element.find('/'); slash != std::string_view::npos) {
      // A step of "0" passes the digit check and is refused just below; "-1" fails in
      // parse_number.
      step = parse_number(element.substr(slash + 1), "step");
      if (step < 1) fail("step must be at least 1");
      stepped = true;
      element = element.substr(0, slash);
    }

    int first = syntax_.min;
    int last = syntax_.max;
    if (element == "*" || element == "?") {
      if (element == "?" && !syntax_.allows_question) fail("\"?\" is only allowed in the day fields");
    } else if (auto dash = element.find('-'); dash != std::string_view::npos) {
      first = parse_value(element.substr(0, dash));
      last = parse_value(element.substr(dash + 1));
      // Both ends are already range-checked by parse_value, so only their order is left to check.
      if (first > last) fail(fmt::format("range {}-{} runs backwards", first, last));
    } else {
      first = parse_value(element);
      // `a/n` runs from a to the end of the field; a bare value is just itself.
      last = stepped ? syntax_.max : first;
    }

    ValueSet set = 0;
    // `10-20/5` sets bits 10, 15 and 20; the loop stops at the first value past last.
    for (int v = first; v <= last; v += step) set |= ValueSet{1} << v;
    return set;
  }

  int parse_value(std::string_view token) const {
    if (token.empty()) fail("missing value");
    // A token starting with a letter goes to name lookup, which needs no range check: its value
    // comes from the name's position.
    if (std::isalpha(static_cast<unsigned char>(token.front()))) return parse_name(token);
    int value = parse_number(token, "value");
    if (value < syntax_.min || value > syntax_.max)
      fail(fmt::format("{} is out of range {}-{}", value, syntax_.min, syntax_.max));
    return value;
  }

  int parse_name(std::string_view token) const {
    std::string upper(token);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto found = std::find(syntax_.names.begin(), syntax_.names.end(), upper);
    if (found == syntax_.names.end()) fail(fmt::format("unknown name \"{}\"", token));
    // The position is offset by min, so in a field whose min is 1 the third name gives 3.
    return syntax_.min + static_cast<int>(found - syntax_.names.begin());
  }

  int parse_number(std::string_view token, std::string_view what) const {
    bool digits = !token.empty() && std::all_of(token.begin(), token.end(), [](unsigned char c) {
      return std::isdigit(c) != 0;
    });
    if (!digits) fail(fmt::format("{} \"{}\" is not a number", what, token));
    // Saturating keeps absurdly long numbers out of range instead of overflowing.
    int value = 0;
    // "123456" stops at 99999, which parse_value then reports as out of range.
    for (char c : token) value = std::min(value * 10 + (c - '0'), 99999);
    return value;
  }

  std::string_view text_;
  // Held by reference: the FieldSyntax must outlive the parser, which parse_field creates and
  // discards within one call.
  const FieldSyntax& syntax_;
};

}  // namespace

ValueSet parse_field(std::string_view text, const FieldSyntax& syntax) {
  return FieldParser(text, syntax).parse();
}

}  // namespace tavrin::cron
