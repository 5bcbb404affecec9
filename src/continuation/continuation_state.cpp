/*
 * Reads and writes the saved step progress as JSON and moves it in and out of a job's arguments
 * document. from_json accepts the object form and an array form, and both go through read_parts. A
 * missing part keeps its empty default, and a present part of the wrong shape rejects the whole
 * state. parse_continuation_from_arguments takes the two keys out of a parsed document, and
 * serialize_continuation_to_arguments puts them back. json_strictly_equal backs operator==, and
 * the debug helpers render reprs and log text.
 */
#include "continuation/continuation_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "error/debug_text.hpp"

namespace tavrin::continuation {
namespace {

using json = nlohmann::json;

std::optional<std::vector<std::string>> read_completed(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const json& name : value) {
    // One non-string element rejects the whole list: ["a", 1] gives nullopt, not ["a"].
    if (!name.is_string()) return std::nullopt;
    names.push_back(name.get<std::string>());
  }
  return names;
}

// nullopt: unreadable; an engaged empty optional inside: no current step.
std::optional<std::optional<std::pair<std::string, json>>> read_current(const json& value) {
  if (value.is_null()) return std::optional<std::pair<std::string, json>>{};
  // Needs exactly [name, cursor] with any JSON as the cursor. ["s", {"page": 3}] is read; ["s"]
  // and [1, 2] give nullopt.
  if (!value.is_array() || value.size() != 2 || !value[0].is_string()) return std::nullopt;
  return std::optional<std::pair<std::string, json>>{std::pair{value[0].get<std::string>(), value[1]}};
}

std::optional<ContinuationState> read_parts(const json* completed, const json* current) {
  ContinuationState state;
  // A null pointer means the key or element was absent, which leaves that part at its default
  // rather than failing.
  if (completed) {
    auto names = read_completed(*completed);
    if (!names) return std::nullopt;
    state.completed = std::move(*names);
  }
  if (current) {
    auto step = read_current(*current);
    if (!step) return std::nullopt;
    state.current = std::move(*step);
  }
  return state;
}

}  // namespace

std::optional<json> ContinuationState::get_cursor(std::string_view step) const {
  if (current && current->first == step) return current->second;
  return std::nullopt;
}

void ContinuationState::set_current(std::string step, json cursor) {
  // emplace replaces any existing current step, so at most one step holds a cursor.
  current.emplace(std::move(step), std::move(cursor));
}

void ContinuationState::complete_step(const std::string& step) {
  if (!is_completed(step)) completed.push_back(step);
  // Completing a step that is not current leaves the current step and its cursor untouched.
  if (current && current->first == step) current.reset();
}

bool ContinuationState::is_completed(std::string_view step) const {
  return std::find(completed.begin(), completed.end(), step) != completed.end();
}

json ContinuationState::to_json() const {
  json out = json::object();
  out["completed"] = completed;
  // Written as a two-element array, the shape read_current accepts back.
  out["current"] = current ? json::array({current->first, current->second}) : json(nullptr);
  return out;
}

std::optional<ContinuationState> ContinuationState::from_json(const json& value) {
  if (value.is_object()) {
    const auto completed = value.find("completed");
    const auto current = value.find("current");
    // A missing key becomes nullptr, so {} reads as the empty state.
    return read_parts(completed == value.end() ? nullptr : &*completed,
                      current == value.end() ? nullptr : &*current);
  }
  // [] gives the empty state, [completed] gives completed only, and [completed, current] gives
  // both; a longer array gives nullopt.
  if (value.is_array() && value.size() <= 2) {
    return read_parts(value.size() > 0 ? &value[0] : nullptr, value.size() > 1 ? &value[1] : nullptr);
  }
  return std::nullopt;
}

std::string ContinuationState::completed_debug() const {
  std::string out = "[";
  for (std::size_t i = 0; i < completed.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(completed[i]);
  }
  return out + "]";
}

std::string ContinuationState::current_debug() const {
  return current ? fmt::format("Some({})", debug_quoted(current->first)) : "None";
}

bool ContinuationState::operator==(const ContinuationState& other) const {
  // Completed lists compare in order, so ["a", "b"] differs from ["b", "a"].
  if (completed != other.completed || current.has_value() != other.current.has_value()) return false;
  return !current ||
         (current->first == other.current->first && json_strictly_equal(current->second, other.current->second));
}

ParsedContinuation parse_continuation_from_arguments(const std::optional<std::string>& arguments) {
  ParsedContinuation parsed;
  if (!arguments) return parsed;
  // Parsing with exceptions off gives a discarded value instead of throwing on bad text; then
  // parsed keeps its defaults, including the [] document.
  json document = json::parse(*arguments, nullptr, false);
  if (document.is_discarded()) return parsed;
  if (document.is_object()) {
    if (const auto it = document.find("continuation"); it != document.end()) {
      // An unreadable continuation falls back to the empty state and does not reject the document.
      parsed.state = ContinuationState::from_json(*it).value_or(ContinuationState{});
    }
    if (const auto it = document.find("resumptions"); it != document.end()) {
      // Accepts signed integers and unsigned ones up to INT64_MAX. A float, string or larger
      // unsigned value leaves resumptions at 0.
      if (it->is_number_integer() && (it->is_number_unsigned() ? it->get<std::uint64_t>() <= INT64_MAX : true)) {
        parsed.resumptions = static_cast<std::int32_t>(it->get<std::int64_t>());
      }
    }
    // Erasing a key that is absent does nothing; a non-object document keeps its content and goes
    // back unchanged.
    document.erase("continuation");
    document.erase("resumptions");
  }
  parsed.document = std::move(document);
  return parsed;
}

json serialize_continuation_to_arguments(const json& document, const ContinuationState& state,
                                         std::int32_t resumptions) {
  // A non-object document is wrapped: [1, 2] becomes {"arguments": [1, 2], "continuation": ...,
  // "resumptions": n}. An object keeps its other keys, and these two are overwritten.
  json out = document.is_object() ? document : json{{"arguments", document}};
  out["continuation"] = state.to_json();
  out["resumptions"] = resumptions;
  return out;
}

bool json_strictly_equal(const json& a, const json& b) {
  // Compares the nlohmann value type first, so values that == would treat as equal, such as 1 and
  // 1.0, differ here.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), json_strictly_equal);
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Walks both objects side by side; with nlohmann's default ordered map, equal key sets line up
    // pair by pair.
    for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
      if (it.key() != other.key() || !json_strictly_equal(it.value(), other.value())) return false;
    }
    return true;
  }
  // Scalars of the same type fall back to ordinary equality.
  return a == b;
}

std::string json_debug(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "Null";
    case json::value_t::boolean: return value.get<bool>() ? "Bool(true)" : "Bool(false)";
    case json::value_t::string: return fmt::format("String({})", debug_quoted(value.get<std::string>()));
    case json::value_t::array: {
      std::string out = "Array [";
      for (std::size_t i = 0; i < value.size(); ++i) out += (i > 0 ? ", " : "") + json_debug(value[i]);
      return out + "]";
    }
    case json::value_t::object: {
      std::string out = "Object {";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it, first = false) {
        out += fmt::format("{}{}: {}", first ? "" : ", ", debug_quoted(it.key()), json_debug(it.value()));
      }
      return out + "}";
    }
    // Every remaining type, the numbers among them, prints its dump text: Number(42), Number(1.5).
    default: return fmt::format("Number({})", value.dump());
  }
}

std::string cursor_debug(const std::optional<json>& cursor) {
  return cursor ? fmt::format("Some({})", json_debug(*cursor)) : "None";
}

}  // namespace tavrin::continuation
