// Matching the arguments of a filter or macro call to its parameters.
#pragma once

#include <string_view>
#include <vector>

#include "templating/syntax.hpp"

namespace tavrin::templating {

// The argument expression that fills each parameter, in the parameters'
// order; null where none is passed. Throws ValueError, naming `callee`, for
// more arguments than parameters, an unknown name or a parameter given twice.
std::vector<const Expr*> bind_arguments(const CallArguments& arguments, const std::vector<std::string_view>& parameters,
                                        std::string_view callee);

}  // namespace tavrin::templating
