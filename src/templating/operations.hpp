// Comparison, arithmetic and concatenation of values. Each throws ValueError
// for an undefined operand or types it does not apply to.
#pragma once

#include "templating/value.hpp"

namespace tavrin::templating {

// Numbers compare by value whatever their JSON type (1 == 1.0).
bool values_equal(const Value& left, const Value& right);
// Numbers with numbers, strings with strings (byte order).
bool value_less(const Value& left, const Value& right);
// Integers stay integers (overflow is an error); a float operand gives a float.
Value add_values(const Value& left, const Value& right, bool subtract);
Value negate_value(const Value& operand);
// `~`: both operands as text. With autoescape, an operand marked safe keeps
// the result safe and the other operand is escaped into it.
Value concat_values(const Value& left, const Value& right, bool autoescape);

}  // namespace tavrin::templating
