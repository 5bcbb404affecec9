// The job policy classes in the module, and the pybind11 conversions that let
// bound functions take strategies and conflict values as native records (an
// object of another class is then the binding layer's argument error) and
// return conflict values as their shared objects.
#pragma once

#include <pybind11/pybind11.h>

#include "types/job/policy_classes.hpp"

namespace tavrin::types {

// Binds ConcurrencyStrategy, ConcurrencyConflict, RateLimitConflict,
// RescueStrategy, RetryStrategy and DiscardStrategy, in that order.
void register_policy_classes(pybind11::module_& m);

template <class Policy>
struct PolicyName;
template <>
struct PolicyName<context::RetryStrategy> {
  static constexpr auto name = pybind11::detail::const_name("RetryStrategy");
};
template <>
struct PolicyName<context::DiscardStrategy> {
  static constexpr auto name = pybind11::detail::const_name("DiscardStrategy");
};
template <>
struct PolicyName<context::RescueStrategy> {
  static constexpr auto name = pybind11::detail::const_name("RescueStrategy");
};
template <>
struct PolicyName<context::ConcurrencyConflict> {
  static constexpr auto name = pybind11::detail::const_name("ConcurrencyConflict");
};
template <>
struct PolicyName<context::RateLimitConflict> {
  static constexpr auto name = pybind11::detail::const_name("RateLimitConflict");
};

template <class Policy>
struct PolicyCaster {
  PYBIND11_TYPE_CASTER(Policy, PolicyName<Policy>::name);

  bool load(pybind11::handle src, bool /*convert*/) {
    if (!src || !Py_IS_TYPE(src.ptr(), reinterpret_cast<PyTypeObject*>(types::python_class<Policy>().ptr()))) {
      return false;
    }
    value = types::from_python<Policy>(src);
    return true;
  }

  static pybind11::handle cast(const Policy& policy, pybind11::return_value_policy, pybind11::handle) {
    return types::to_python(policy).release();
  }
};

}  // namespace tavrin::types

namespace pybind11::detail {

template <>
struct type_caster<tavrin::context::RetryStrategy> : tavrin::types::PolicyCaster<tavrin::context::RetryStrategy> {};
template <>
struct type_caster<tavrin::context::DiscardStrategy>
    : tavrin::types::PolicyCaster<tavrin::context::DiscardStrategy> {};
template <>
struct type_caster<tavrin::context::RescueStrategy> : tavrin::types::PolicyCaster<tavrin::context::RescueStrategy> {};
template <>
struct type_caster<tavrin::context::ConcurrencyConflict>
    : tavrin::types::PolicyCaster<tavrin::context::ConcurrencyConflict> {};
template <>
struct type_caster<tavrin::context::RateLimitConflict>
    : tavrin::types::PolicyCaster<tavrin::context::RateLimitConflict> {};

}  // namespace pybind11::detail
