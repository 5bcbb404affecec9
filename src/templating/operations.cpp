/*
 * Implements the template operators on Values: equality, ordering, addition and subtraction,
 * negation and `~` concatenation. The numeric operators read each operand's JSON through
 * defined_json, which rejects undefined values and the loop variable, and then through number_of.
 * number_of keeps signed 64-bit integers exact and falls back to doubles for floats and for
 * unsigned values above INT64_MAX. A pair that mixes an integer with a float is compared or added
 * as doubles. Concatenation decides escaping from the operands' safe flags.
 */
#include "templating/operations.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "templating/escape.hpp"

namespace tavrin::templating {

namespace {

// A number in two forms: when is_float is false, `integer` is exact and `real` is its double copy;
// when it is true, only `real` is meaningful and `integer` is 0.
struct Number {
  bool is_float;
  std::int64_t integer;
  double real;
};

const nlohmann::json& defined_json(const Value& value) {
  if (value.is_undefined()) throw ValueError(undefined_message(value));
  if (value.is_loop()) throw ValueError("the loop variable has no value of its own");
  return value.json();
}

std::optional<Number> number_of(const nlohmann::json& json) {
  // is_number_integer is also true for unsigned JSON numbers, so those are excluded here and
  // handled by the branch below.
  if (json.is_number_integer() && !json.is_number_unsigned()) {
    const auto integer = json.get<std::int64_t>();
    return Number{false, integer, static_cast<double>(integer)};
  }
  if (json.is_number_unsigned()) {
    const auto unsigned_value = json.get<std::uint64_t>();
    // An unsigned value up to INT64_MAX stays an exact integer. For example, 9223372036854775808
    // (2^63) does not fit and is kept only as a double, so it compares and adds as a float.
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Number{false, static_cast<std::int64_t>(unsigned_value), static_cast<double>(unsigned_value)};
    }
    return Number{true, 0, static_cast<double>(unsigned_value)};
  }
  if (json.is_number_float()) return Number{true, 0, json.get<double>()};
  // Strings, booleans, null, arrays and objects are not numbers.
  return std::nullopt;
}

// Both operands are checked for definedness before either is tested for being numeric, so an
// undefined operand throws even when the other operand is a string.
std::optional<std::pair<Number, Number>> numbers_of(const Value& left, const Value& right) {
  const auto a = number_of(defined_json(left));
  const auto b = number_of(defined_json(right));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

}  // namespace

bool values_equal(const Value& left, const Value& right) {
  if (const auto numbers = numbers_of(left, right)) {
    const auto& [a, b] = *numbers;
    // Integers compare exactly. For example, 9007199254740993 and 9007199254740992 differ as
    // integers but would be equal as doubles.
    return a.is_float || b.is_float ? a.real == b.real : a.integer == b.integer;
  }
  // Non-numeric pairs use JSON equality, so the string "1" is not equal to the number 1.
  return left.json() == right.json();
}

bool value_less(const Value& left, const Value& right) {
  if (const auto numbers = numbers_of(left, right)) {
    const auto& [a, b] = *numbers;
    return a.is_float || b.is_float ? a.real < b.real : a.integer < b.integer;
  }
  // After numbers, only a pair of strings can be ordered; booleans, null, and mixed string and
  // number pairs reach the throw.
  if (left.json().is_string() && right.json().is_string()) {
    return left.json().get_ref<const std::string&>() < right.json().get_ref<const std::string&>();
  }
  throw ValueError(fmt::format("cannot compare {} with {}", type_name(left), type_name(right)));
}

Value add_values(const Value& left, const Value& right, bool subtract) {
  const auto numbers = numbers_of(left, right);
  if (!numbers) {
    throw ValueError(fmt::format("cannot {} {} and {} (use ~ to join text)", subtract ? "subtract" : "add",
                                 type_name(left), type_name(right)));
  }
  const auto& [a, b] = *numbers;
  if (a.is_float || b.is_float) return Value::owned(subtract ? a.real - b.real : a.real + b.real);
  std::int64_t result = 0;
  // The compiler builtins report wraparound instead of wrapping silently; for example, INT64_MAX +
  // 1 sets overflow.
  const bool overflow = subtract ? __builtin_sub_overflow(a.integer, b.integer, &result)
                                 : __builtin_add_overflow(a.integer, b.integer, &result);
  if (overflow) throw ValueError("integer overflow");
  return Value::owned(result);
}

Value negate_value(const Value& operand) {
  const auto number = number_of(defined_json(operand));
  if (!number) throw ValueError(fmt::format("cannot negate {}", type_name(operand)));
  if (number->is_float) return Value::owned(-number->real);
  // -INT64_MIN has no int64 representation, so negating it is reported as overflow.
  if (number->integer == std::numeric_limits<std::int64_t>::min()) throw ValueError("integer overflow");
  return Value::owned(-number->integer);
}

Value concat_values(const Value& left, const Value& right, bool autoescape) {
  std::string text;
  // Without autoescape, or when neither side is safe, both sides are joined as plain text and the
  // result stays unsafe, so any escaping happens later when it is written.
  if (!autoescape || (!left.safe() && !right.safe())) {
    append_text(text, left);
    append_text(text, right);
    return Value::owned(std::move(text));
  }
  // When at least one side is safe, the unsafe side is escaped now so the whole result can be
  // marked safe. For example, safe "<b>" ~ "a&b" gives "<b>a&amp;b", marked safe.
  for (const Value* part : {&left, &right}) {
    if (part->safe()) {
      append_text(text, *part);
    } else {
      append_html_escaped(text, to_text(*part));
    }
  }
  return Value::owned(std::move(text), true);
}

}  // namespace tavrin::templating
