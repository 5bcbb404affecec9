// What an expression evaluates to while a template renders: a JSON value
// (borrowed from the context or the template where it can be, owned where it
// was computed), the loop variable, or undefined.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::templating {

struct Expr;

// A failure of an operation on values; the statement being rendered turns it
// into a TemplateError with its template's name and its line.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LoopState {
  std::size_t index0;
  std::size_t length;
};

class Value {
 public:
  // `origin` is the expression that found nothing; errors quote it.
  static Value undefined(const Expr* origin) {
    Value v;
    v.origin_ = origin;
    return v;
  }
  // The referenced JSON must outlive the value (context, template or a local).
  static Value borrowed(const nlohmann::json& json, bool safe = false) {
    Value v(Kind::json, safe);
    v.borrowed_ = &json;
    return v;
  }
  static Value owned(nlohmann::json json, bool safe = false) {
    Value v(Kind::json, safe);
    v.owned_ = std::move(json);
    return v;
  }
  static Value loop(const LoopState& state) {
    Value v(Kind::loop, false);
    v.loop_ = &state;
    return v;
  }

  bool is_undefined() const { return kind_ == Kind::undefined; }
  bool is_loop() const { return kind_ == Kind::loop; }
  bool is_json() const { return kind_ == Kind::json; }
  // Marked by `safe` (or produced as markup): written without HTML escaping.
  bool safe() const { return safe_; }

  // Only for a JSON value.
  const nlohmann::json& json() const { return borrowed_ ? *borrowed_ : owned_; }
  const LoopState& loop_state() const { return *loop_; }
  const Expr* origin() const { return origin_; }

  // A value that stays valid as long as this one does not move: owned JSON is
  // borrowed from this value, the rest is copied as it is.
  Value view() const {
    if (kind_ != Kind::json || borrowed_) return *this;
    return borrowed(owned_, safe_);
  }

  Value marked_safe() && {
    safe_ = true;
    return std::move(*this);
  }

  // A member of this value as a value of its own: borrowed when this one is
  // borrowed, a copy when this one is owned.
  Value member(const nlohmann::json& part) const {
    if (borrowed_) return borrowed(part);
    return owned(part);
  }

 private:
  enum class Kind : unsigned char { undefined, json, loop };
  Value() = default;
  Value(Kind kind, bool safe) : kind_(kind), safe_(safe) {}

  Kind kind_ = Kind::undefined;
  bool safe_ = false;
  const nlohmann::json* borrowed_ = nullptr;
  nlohmann::json owned_;
  const LoopState* loop_ = nullptr;
  const Expr* origin_ = nullptr;
};

// Falsy: undefined, null, false, 0, 0.0, "", [] and {}.
bool is_truthy(const Value& value);

// "'job.error' is undefined", for the errors of operations that need a value.
std::string undefined_message(const Value& value);

// The name of the value's type, for error messages.
std::string type_name(const Value& value);

// Appends the value as text: strings as they are, numbers in decimal, booleans
// as true/false, null as nothing, lists and objects as JSON. Undefined and the
// loop variable cannot be written.
void append_text(std::string& out, const Value& value);
std::string to_text(const Value& value);

}  // namespace tavrin::templating
