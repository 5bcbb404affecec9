// Evaluation of the expression nodes.
#include <array>

#include <fmt/format.h>

#include "templating/filters.hpp"
#include "templating/operations.hpp"
#include "templating/renderer.hpp"
#include "templating/syntax.hpp"
#include "utils/json_integer.hpp"

namespace tavrin::templating {

namespace {

// Answers the five loop attributes from the loop state; `last` holds when index0 + 1 equals
// length, so the third of three items (index0 2) is last. Any other name is undefined and carries
// `origin`, so an error can name the expression.
Value loop_attribute(const LoopState& loop, const std::string& name, const Expr* origin) {
  if (name == "index") return Value::owned(loop.index0 + 1);
  if (name == "index0") return Value::owned(loop.index0);
  if (name == "first") return Value::owned(loop.index0 == 0);
  if (name == "last") return Value::owned(loop.index0 + 1 == loop.length);
  if (name == "length") return Value::owned(loop.length);
  return Value::undefined(origin);
}

// Attribute and index access need a defined container; what it lacks is undefined.
void require_defined(const Value& value) {
  // The message comes from undefined_message, which describes what was undefined.
  if (value.is_undefined()) throw ValueError(undefined_message(value));
}

std::int64_t range_bound(const Value& value) {
  require_defined(value);
  // Only a JSON value that json_integer converts is a bound; the loop variable, strings and others
  // fail with their type name.
  const auto integer = value.is_json() ? utils::json_integer(value.json()) : std::nullopt;
  if (!integer) throw ValueError(fmt::format("range needs integers, not {}", type_name(value)));
  return *integer;
}

Value call_range(Renderer& r, const CallArguments& arguments) {
  std::int64_t start = 0;
  // The stop is the last positional argument, so range(5) counts 0..4 and range(2, 5) gives [2, 3,
  // 4]; with two arguments the stop is evaluated before the start. A stop at or below the start
  // gives an empty list.
  std::int64_t stop = range_bound(arguments.positional.back()->eval(r));
  if (arguments.positional.size() == 2) start = range_bound(arguments.positional.front()->eval(r));
  nlohmann::json numbers = nlohmann::json::array();
  for (std::int64_t n = start; n < stop; ++n) numbers.push_back(n);
  return Value::owned(std::move(numbers));
}

}  // namespace

Value LiteralExpr::eval(Renderer&) const { return Value::borrowed(value); }

// Each item must be defined and not the loop variable; its JSON is copied into the new list.
Value ListExpr::eval(Renderer& r) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) {
    const Value value = item->eval(r);
    require_defined(value);
    if (value.is_loop()) throw ValueError("the loop variable cannot be put in a list");
    list.push_back(value.json());
  }
  return Value::owned(std::move(list));
}

Value NameExpr::eval(Renderer& r) const { return r.lookup(name, this); }

// Only an undefined container fails. A missing key, or a container that is not an object, yields
// undefined; a found member is returned through container.member.
Value AttributeExpr::eval(Renderer& r) const {
  const Value container = object->eval(r);
  require_defined(container);
  if (container.is_loop()) return loop_attribute(container.loop_state(), name, this);
  const auto& json = container.json();
  if (json.is_object()) {
    if (const auto it = json.find(name); it != json.end()) return container.member(*it);
  }
  return Value::undefined(this);
}

void AttributeExpr::describe(std::string& out) const {
  object->describe(out);
  out += '.';
  out += name;
}

// Both the container and the key must be defined. An array needs an integer key in [0, size), so
// on a three-item list the keys -1 and 3 give undefined; an object needs a string key; any other
// pairing gives undefined.
Value IndexExpr::eval(Renderer& r) const {
  const Value container = object->eval(r);
  require_defined(container);
  const Value key = index->eval(r);
  require_defined(key);
  if (container.is_loop() || key.is_loop()) return Value::undefined(this);
  const auto& json = container.json();
  if (json.is_array()) {
    const auto position = utils::json_integer(key.json());
    if (position && *position >= 0 && static_cast<std::uint64_t>(*position) < json.size()) {
      return container.member(json[static_cast<std::size_t>(*position)]);
    }
  } else if (json.is_object() && key.json().is_string()) {
    if (const auto it = json.find(key.json().get_ref<const std::string&>()); it != json.end()) {
      return container.member(*it);
    }
  }
  return Value::undefined(this);
}

void IndexExpr::describe(std::string& out) const {
  object->describe(out);
  out += '[';
  index->describe(out);
  out += ']';
}

Value UnaryExpr::eval(Renderer& r) const {
  const Value value = operand->eval(r);
  // `not` accepts any value, undefined included, through is_truthy; the other unary operator goes
  // to negate_value.
  if (op == UnaryOp::logical_not) return Value::owned(!is_truthy(value));
  return negate_value(value);
}

Value BinaryExpr::eval(Renderer& r) const {
  Value a = left->eval(r);
  // and/or give one of their operands, as in Python.
  if (op == BinaryOp::logical_and || op == BinaryOp::logical_or) {
    // For `or`, a truthy left operand is returned; for `and`, a falsy one is. Otherwise the right
    // operand is evaluated and returned, so `none or "x"` gives "x" and the right side is skipped
    // when the left decides.
    if (is_truthy(a) == (op == BinaryOp::logical_or)) return a;
    return right->eval(r);
  }
  const Value b = right->eval(r);
  switch (op) {
    case BinaryOp::equal: return Value::owned(values_equal(a, b));
    case BinaryOp::not_equal: return Value::owned(!values_equal(a, b));
    case BinaryOp::less: return Value::owned(value_less(a, b));
    // The orderings are all derived from value_less by swapping operands and negating: a <= b is
    // not (b < a), a > b is b < a.
    case BinaryOp::less_equal: return Value::owned(!value_less(b, a));
    case BinaryOp::greater: return Value::owned(value_less(b, a));
    case BinaryOp::greater_equal: return Value::owned(!value_less(a, b));
    case BinaryOp::add: return add_values(a, b, false);
    case BinaryOp::subtract: return add_values(a, b, true);
    // The remaining operator is concatenation, which needs the autoescape setting to know how to
    // combine text.
    default: return concat_values(a, b, r.autoescape());
  }
}

Value TestExpr::eval(Renderer& r) const {
  const Value value = operand->eval(r);
  bool result = false;
  switch (kind) {
    case TestKind::defined: result = !value.is_undefined(); break;
    case TestKind::undefined: result = value.is_undefined(); break;
    case TestKind::none: result = value.is_json() && value.json().is_null(); break;
  }
  // Comparing with `negated` flips the result for `is not`, so `x is not defined` is true exactly
  // when x is undefined.
  return Value::owned(result != negated);
}

Value FilterExpr::eval(Renderer& r) const {
  Value value = input->eval(r);
  // All three slots start undefined, and only the first parameters.size() are filled, each from
  // the passed expression or the parameter's default; truncate(10) gets 10, false and "...".
  std::array<Value, kMaxFilterParameters> arguments{Value::undefined(nullptr), Value::undefined(nullptr),
                                                    Value::undefined(nullptr)};
  for (std::size_t i = 0; i < filter.parameters.size(); ++i) {
    arguments[i] = by_parameter[i] ? by_parameter[i]->eval(r) : Value::borrowed(filter.parameters[i].default_value);
  }
  return filter.apply(std::move(value), std::span(arguments.data(), filter.parameters.size()));
}

Value CallExpr::eval(Renderer& r) const {
  // A call without a macro is range.
  if (!macro) return call_range(r, arguments);
  // Arguments are evaluated in the caller's scope, defaults in the macro's.
  std::vector<Value> passed;
  passed.reserve(by_parameter.size());
  for (const Expr* argument : by_parameter) {
    // `passed` holds one slot per parameter; a parameter neither passed nor given a default is
    // never bound.
    passed.push_back(argument ? argument->eval(r) : Value::undefined(nullptr));
  }
  std::string text;
  r.render_macro(*macro_template, *macro, text, [&] {
    for (std::size_t i = 0; i < passed.size(); ++i) {
      const auto& parameter = macro->parameters[i];
      if (by_parameter[i]) {
        r.bind(parameter.name, std::move(passed[i]));
      } else if (parameter.default_value) {
        r.bind(parameter.name, parameter.default_value->eval(r));
      }
    }
  });
  // The text is marked safe so autoescaping does not escape the macro's output again.
  return Value::owned(std::move(text), true);
}

// Describes the call as alias.name(...) without its arguments, for error messages.
void CallExpr::describe(std::string& out) const {
  if (!alias.empty()) out += alias + '.';
  out += name;
  out += "(...)";
}

}  // namespace tavrin::templating
