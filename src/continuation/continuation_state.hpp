// The saved progress of a resumable job: the steps it completed and the step
// under way with its cursor. It travels in the job's arguments document under
// the top-level keys "continuation" and "resumptions".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::continuation {

struct ContinuationState {
  std::vector<std::string> completed;  // completion order, each name once
  std::optional<std::pair<std::string, nlohmann::json>> current;

  // The cursor of `current` when it names `step`.
  std::optional<nlohmann::json> get_cursor(std::string_view step) const;
  void set_current(std::string step, nlohmann::json cursor);
  // Appends the name unless it is there, then clears `current` if it names it.
  void complete_step(const std::string& step);
  bool is_completed(std::string_view step) const;
  // A current step, or at least one completed step.
  bool has_progress() const { return current.has_value() || !completed.empty(); }

  // {"completed": [...], "current": null | [name, cursor]}
  nlohmann::json to_json() const;
  // Also reads an object missing either key and an array [completed, current];
  // none for any other shape.
  static std::optional<ContinuationState> from_json(const nlohmann::json& value);

  // ["a", "b"]: the completed names as the reprs and log lines show them.
  std::string completed_debug() const;
  // Some("name") or None.
  std::string current_debug() const;

  bool operator==(const ContinuationState& other) const;
};

// What a stored arguments document holds for the steps: the state, the
// resumption count and the rest of the document (the two keys removed).
struct ParsedContinuation {
  ContinuationState state;
  std::int32_t resumptions = 0;
  nlohmann::json document = nlohmann::json::array();
};

// Never fails: absent or unreadable parts give the empty state, 0 and [].
ParsedContinuation parse_continuation_from_arguments(const std::optional<std::string>& arguments);

// `document` (an object, else wrapped as {"arguments": document}) with
// "continuation" and "resumptions" set.
nlohmann::json serialize_continuation_to_arguments(const nlohmann::json& document, const ContinuationState& state,
                                                   std::int32_t resumptions);

// Equal only with the same type: the integer 1 and the float 1.0 differ.
bool json_strictly_equal(const nlohmann::json& a, const nlohmann::json& b);

// Number(42), String("abc"), Array [Bool(true), Null], Object {"k": Number(1.5)}.
std::string json_debug(const nlohmann::json& value);
// None, or Some(...) around json_debug.
std::string cursor_debug(const std::optional<nlohmann::json>& cursor);

}  // namespace tavrin::continuation
