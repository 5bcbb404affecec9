// The Python worker bridge: the methods through which a process's Python side
// starts the roles, receives claimed jobs and asks whether it may end.
#include <vector>

#include "types/client/bridge_parts.hpp"
#include "types/client/tavrin_methods.hpp"

namespace tavrin::types {

std::span<const PyMethodDef> bridge_methods() {
  static const std::vector<PyMethodDef> methods = [] {
    std::vector<PyMethodDef> all;
    for (const auto group : {role_start_methods(), hand_over_methods(), post_job_methods(), batch_drain_methods(), queue_binding_methods(),
                             drain_probe_methods()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return methods;
}

}  // namespace tavrin::types
