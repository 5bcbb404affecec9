/*
 * Adds the six policy classes to the module, each taken from python_class for its native type, so
 * the module attributes and the type casters use the same class objects.
 */
#include "types/job/policies.hpp"

namespace tavrin::types {

void register_policy_classes(pybind11::module_& m) {
  m.add_object("ConcurrencyStrategy", types::python_class<context::ConcurrencyStrategy>());
  m.add_object("ConcurrencyConflict", types::python_class<context::ConcurrencyConflict>());
  m.add_object("RateLimitConflict", types::python_class<context::RateLimitConflict>());
  m.add_object("RescueStrategy", types::python_class<context::RescueStrategy>());
  m.add_object("RetryStrategy", types::python_class<context::RetryStrategy>());
  m.add_object("DiscardStrategy", types::python_class<context::DiscardStrategy>());
}

}  // namespace tavrin::types
