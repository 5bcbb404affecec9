/*
 * Fills the parameter slots from the positional arguments first, then places each named argument
 * by parameter name. A slot that is already set is reported as given twice, whether it was filled
 * positionally or by an earlier name.
 */
#include "templating/call_arguments.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavrin::templating {

std::vector<const Expr*> bind_arguments(const CallArguments& arguments, const std::vector<std::string_view>& parameters,
                                        std::string_view callee) {
  if (arguments.positional.size() > parameters.size()) {
    throw ValueError(fmt::format("{} takes at most {} arguments, {} given", callee, parameters.size(),
                                 arguments.positional.size()));
  }
  // Slots left null after both passes are the parameters the call does not pass.
  std::vector<const Expr*> bound(parameters.size(), nullptr);
  for (std::size_t i = 0; i < arguments.positional.size(); ++i) bound[i] = arguments.positional[i].get();
  for (const auto& [name, expr] : arguments.named) {
    const auto it = std::find(parameters.begin(), parameters.end(), name);
    if (it == parameters.end()) throw ValueError(fmt::format("{} has no parameter '{}'", callee, name));
    auto& slot = bound[static_cast<std::size_t>(it - parameters.begin())];
    // For parameters (a, b, c), the call f(1, c=2) binds [1, null, 2], while f(1, a=2) throws
    // here.
    if (slot) throw ValueError(fmt::format("{} got argument '{}' twice", callee, name));
    slot = expr.get();
  }
  return bound;
}

}  // namespace tavrin::templating
