/*
 * Parses the JSON payload into a queue and an event, accepting an object with both fields or a
 * two-element array. Every problem becomes std::invalid_argument: parse errors keep the library's
 * message, and shape errors name the value found through describe.
 */
#include "notify/notify_message.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tavrin::notify {
namespace {

using nlohmann::json;

// How a reading error names the value it found.
std::string describe(const json& value) {
  // The default branch covers objects and any other remaining type.
  switch (value.type()) {
    case json::value_t::null: return "unit value";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so an integer such as 5 is described by
    // this branch.
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string: return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string read_text(const json& value) {
  if (!value.is_string()) throw std::invalid_argument(fmt::format("invalid type: {}, expected a string", describe(value)));
  return value.get<std::string>();
}

std::string read_field(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) throw std::invalid_argument(fmt::format("missing field `{}`", name));
  return read_text(*it);
}

}  // namespace

NotifyMessage read_notify_message(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::parse_error& e) {
    // Rethrown so that callers catch a single exception type for every reading error.
    throw std::invalid_argument(e.what());
  }
  // queue is read first, so when both fields are missing the error names queue.
  if (value.is_object()) return {read_field(value, "queue"), read_field(value, "event")};
  if (value.is_array()) {
    if (value.size() != 2)
      throw std::invalid_argument(
          fmt::format("invalid length {}, expected struct NotifyMessage with 2 elements", value.size()));
    // The array is positional: the queue comes first, then the event.
    return {read_text(value[0]), read_text(value[1])};
  }
  throw std::invalid_argument(fmt::format("invalid type: {}, expected struct NotifyMessage", describe(value)));
}

}  // namespace tavrin::notify
