/*
 * Implements the template filters as plain functions over Value and lists them in one static table
 * that find_filter searches by name. Each function receives exactly one argument per declared
 * parameter, with the declared default standing in for one that was not passed, and reports bad
 * input by throwing ValueError. Text lengths are counted in UTF-8 code points rather than bytes.
 */
#include "templating/filters.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "templating/escape.hpp"
#include "utils/json_integer.hpp"
#include "utils/utf8.hpp"

namespace tavrin::templating {

namespace {

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  // Advances by each decoded sequence's length, so "héllo" counts 5 although it is 6 bytes.
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8(text, pos).length) ++count;
  return count;
}

// The byte length of the first `count` code points.
std::size_t code_points_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Stops at the end of the text when it has fewer than `count` code points.
  for (; pos < text.size() && count > 0; --count) pos += decode_utf8(text, pos).length;
  return pos;
}

// Strings are used as they are; every other value goes through to_text.
std::string filter_text(const Value& input) {
  if (input.is_json() && input.json().is_string()) return input.json().get_ref<const std::string&>();
  return to_text(input);
}

std::int64_t integer_argument(const Value& argument, std::string_view filter, std::string_view parameter) {
  const auto integer = argument.is_json() ? utils::json_integer(argument.json()) : std::nullopt;
  if (!integer) {
    throw ValueError(fmt::format("{} needs an integer {}, not {}", filter, parameter, type_name(argument)));
  }
  return *integer;
}

const nlohmann::json& typed_argument(const Value& argument, nlohmann::json::value_t type, std::string_view filter,
                                     std::string_view parameter) {
  // The message only words the string and boolean types, the two this file asks for.
  if (!argument.is_json() || argument.json().type() != type) {
    throw ValueError(fmt::format("{} needs {} {}, not {}", filter,
                                 type == nlohmann::json::value_t::string ? "a string" : "a boolean", parameter,
                                 type_name(argument)));
  }
  return argument.json();
}

// A string gives its code point count, a list or object its element count; numbers, booleans, none
// and the loop variable fail.
Value length_filter(Value input, std::span<const Value>) {
  if (input.is_undefined()) throw ValueError(undefined_message(input));
  if (input.is_json()) {
    const auto& json = input.json();
    if (json.is_string()) return Value::owned(code_point_count(json.get_ref<const std::string&>()));
    if (json.is_array() || json.is_object()) return Value::owned(json.size());
  }
  throw ValueError(fmt::format("length of {} is not defined", type_name(input)));
}

Value urlencode_filter(Value input, std::span<const Value>) {
  // Lists and objects are rejected; numbers and booleans are encoded as their text.
  if (input.is_json() && input.json().is_structured()) {
    throw ValueError(fmt::format("urlencode needs text, not {}", type_name(input)));
  }
  std::string encoded;
  append_url_encoded(encoded, filter_text(input));
  return Value::owned(std::move(encoded));
}

Value default_filter(Value input, std::span<const Value> arguments) {
  // arguments[0] is the replacement and arguments[1] the flag: ""|default("x") keeps "", while
  // ""|default("x", true) gives "x".
  const bool replace_falsy = is_truthy(arguments[1]);
  if (input.is_undefined() || (replace_falsy && !is_truthy(input))) return arguments[0];
  return input;
}

Value safe_filter(Value input, std::span<const Value>) {
  // A string is marked safe in place; any other value is turned into text first, so the result is
  // always a safe string.
  if (input.is_json() && input.json().is_string()) return std::move(input).marked_safe();
  return Value::owned(to_text(input), true);
}

// Blanks, hyphens and brackets start a word; an apostrophe does not, so "it's" becomes "It's".
bool starts_title_word(char previous) {
  return previous == ' ' || previous == '\t' || previous == '\n' || previous == '\r' || previous == '-' ||
         previous == '(' || previous == ')' || previous == '[' || previous == ']' || previous == '{' ||
         previous == '}';
}

Value title_filter(Value input, std::span<const Value>) {
  std::string text = filter_text(input);
  char previous = ' ';
  // Works byte by byte: an ASCII letter after a word start is uppercased and one elsewhere
  // lowercased, so "hello-WORLD" becomes "Hello-World"; other bytes pass unchanged.
  for (char& c : text) {
    const bool upper = starts_title_word(previous);
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    previous = c;
  }
  return Value::owned(std::move(text));
}

Value abs_filter(Value input, std::span<const Value>) {
  if (input.is_undefined()) throw ValueError(undefined_message(input));
  const auto* json = input.is_json() ? &input.json() : nullptr;
  if (json && json->is_number_float()) return Value::owned(std::abs(json->get<double>()));
  // An unsigned number is already non-negative and is returned unchanged.
  if (json && json->is_number_unsigned()) return input;
  if (json && json->is_number_integer()) {
    const auto integer = json->get<std::int64_t>();
    // The smallest int64 has no positive counterpart, so negating it would overflow.
    if (integer == std::numeric_limits<std::int64_t>::min()) throw ValueError("abs overflows an integer");
    return Value::owned(integer < 0 ? -integer : integer);
  }
  throw ValueError(fmt::format("abs needs a number, not {}", type_name(input)));
}

Value truncate_filter(Value input, std::span<const Value> arguments) {
  const std::int64_t length = integer_argument(arguments[0], "truncate", "length");
  const bool kill_words =
      typed_argument(arguments[1], nlohmann::json::value_t::boolean, "truncate", "killwords").get<bool>();
  const auto& end = typed_argument(arguments[2], nlohmann::json::value_t::string, "truncate", "end")
                        .get_ref<const std::string&>();
  const std::size_t end_length = code_point_count(end);
  // The length must leave room for the end text: truncate(2) with the default "..." fails.
  if (length < 0 || static_cast<std::uint64_t>(length) < end_length) {
    throw ValueError(fmt::format("truncate length {} is shorter than its end text", length));
  }
  std::string text = filter_text(input);
  // Text that already fits is returned whole, without the end text.
  if (code_point_count(text) <= static_cast<std::uint64_t>(length)) return Value::owned(std::move(text));
  // "hello world again" (17 code points) with length 12 keeps 9, "hello wor"; without killwords it
  // is cut back to the last space, giving "hello...". Text with no space keeps all 9.
  text.resize(code_points_prefix(text, static_cast<std::size_t>(length) - end_length));
  if (!kill_words) {
    if (const auto blank = text.rfind(' '); blank != std::string::npos) text.resize(blank);
  }
  return Value::owned(text + end);
}

Value items_filter(Value input, std::span<const Value>) {
  // An undefined input gets the undefined message, any other non-object the type message.
  if (!input.is_json() || !input.json().is_object()) {
    if (input.is_undefined()) throw ValueError(undefined_message(input));
    throw ValueError(fmt::format("items needs an object, not {}", type_name(input)));
  }
  nlohmann::json pairs = nlohmann::json::array();
  // Each pair is a two-item list, so {"b": 2, "a": 1} gives [["a", 1], ["b", 2]].
  for (const auto& [key, value] : input.json().items()) pairs.push_back({key, value});
  return Value::owned(std::move(pairs));
}

// JSON text that can stand inside a script element or a single-quoted
// attribute: < > & ' only occur inside JSON strings, where \uXXXX replaces them.
Value tojson_filter(Value input, std::span<const Value>) {
  if (input.is_undefined()) throw ValueError(undefined_message(input));
  if (input.is_loop()) throw ValueError("the loop variable cannot be written as JSON");
  // Compact output with non-ASCII kept as is; invalid UTF-8 is replaced rather than throwing.
  const std::string json = input.json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string text;
  text.reserve(json.size());
  for (const char c : json) {
    switch (c) {
      case '<': text += "\\u003c"; break;
      case '>': text += "\\u003e"; break;
      case '&': text += "\\u0026"; break;
      case '\'': text += "\\u0027"; break;
      default: text += c;
    }
  }
  // Marked safe so HTML autoescaping leaves the JSON as written.
  return Value::owned(std::move(text), true);
}

const std::array<FilterSpec, 9>& filter_table() {
  // Built once on first use; the parameter order fixes the argument indices the filter functions
  // read.
  static const std::array<FilterSpec, 9> table = {{
      {"abs", {}, abs_filter},
      {"default", {{"value", ""}, {"boolean", false}}, default_filter},
      {"items", {}, items_filter},
      {"length", {}, length_filter},
      {"safe", {}, safe_filter},
      {"title", {}, title_filter},
      {"tojson", {}, tojson_filter},
      {"truncate", {{"length", 255}, {"killwords", false}, {"end", "..."}}, truncate_filter},
      {"urlencode", {}, urlencode_filter},
  }};
  return table;
}

}  // namespace

const FilterSpec* find_filter(std::string_view name) {
  for (const auto& filter : filter_table()) {
    if (filter.name == name) return &filter;
  }
  return nullptr;
}

}  // namespace tavrin::templating
