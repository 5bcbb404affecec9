/*
 * Gives template values their truthiness, their type names for errors and their text form. Each
 * function checks for undefined and for the loop variable before it reads JSON, because json() is
 * only for JSON values. append_text throws ValueError for those two kinds, and to_text runs
 * append_text into a fresh string.
 */
#include "templating/value.hpp"

#include <iterator>

#include <fmt/format.h>

#include "templating/syntax.hpp"
#include "utils/float_text.hpp"

namespace tavrin::templating {

bool is_truthy(const Value& value) {
  if (value.is_undefined()) return false;
  // The loop variable is truthy whatever its index or length.
  if (value.is_loop()) return true;
  const auto& json = value.json();
  switch (json.type()) {
    case nlohmann::json::value_t::null: return false;
    case nlohmann::json::value_t::boolean: return json.get<bool>();
    case nlohmann::json::value_t::number_integer: return json.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned: return json.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float: return json.get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !json.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: return !json.empty();
    // Any other JSON type, such as binary data, counts as true.
    default: return true;
  }
}

std::string undefined_message(const Value& value) {
  // With no origin expression there is no name to quote, so the message stays generic.
  if (!value.origin()) return "a value is undefined";
  std::string name;
  value.origin()->describe(name);
  return fmt::format("'{}' is undefined", name);
}

std::string type_name(const Value& value) {
  if (value.is_undefined()) return "undefined";
  if (value.is_loop()) return "the loop variable";
  switch (value.json().type()) {
    case nlohmann::json::value_t::null: return "none";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    // Signed and unsigned JSON integers get the same name.
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a float";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    default: return "binary data";
  }
}

void append_text(std::string& out, const Value& value) {
  if (value.is_undefined()) throw ValueError(undefined_message(value));
  if (value.is_loop()) throw ValueError("the loop variable cannot be written as text");
  const auto& json = value.json();
  switch (json.type()) {
    case nlohmann::json::value_t::string: out += json.get_ref<const std::string&>(); break;
    case nlohmann::json::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", json.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", json.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: out += utils::float_debug_text(json.get<double>()); break;
    case nlohmann::json::value_t::boolean: out += json.get<bool>() ? "true" : "false"; break;
    // None is written as empty text, while a boolean writes true or false.
    case nlohmann::json::value_t::null: break;
    // Lists and objects are dumped as compact JSON; with the replace handler, invalid UTF-8 in
    // their strings is replaced instead of throwing.
    default: out += json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); break;
  }
}

// A ValueError from an undefined or loop value passes through to the caller.
std::string to_text(const Value& value) {
  std::string text;
  append_text(text, value);
  return text;
}

}  // namespace tavrin::templating
