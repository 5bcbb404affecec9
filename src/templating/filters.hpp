// The filters templates can apply with `value|name(arguments)`.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "templating/value.hpp"

namespace tavrin::templating {

struct FilterParameter {
  std::string_view name;
  nlohmann::json default_value;  // used when the argument is not passed
};

// Gets one argument per parameter, in the parameters' order; throws ValueError
// on an input or argument it cannot work with.
using FilterFunction = Value (*)(Value input, std::span<const Value> arguments);

inline constexpr std::size_t kMaxFilterParameters = 3;

struct FilterSpec {
  std::string_view name;
  std::vector<FilterParameter> parameters;  // at most kMaxFilterParameters
  FilterFunction apply;
};

// Null for a name no filter has.
const FilterSpec* find_filter(std::string_view name);

}  // namespace tavrin::templating
