// The methods a Python supervisor calls to fork, watch and stop its children.
#include <vector>

#include "types/client/tavrin_methods.hpp"
#include "types/client/tavrin_supervision_parts.hpp"

namespace tavrin::types {

std::span<const PyMethodDef> supervision_methods() {
  static const std::vector<PyMethodDef> methods = [] {
    std::vector<PyMethodDef> all;
    for (const auto part : {process_row_methods(), role_row_methods(), supervisor_maintenance_methods(), host_methods()})
      all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return methods;
}

}  // namespace tavrin::types
