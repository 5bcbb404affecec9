// The Python classes of the job policies: RetryStrategy, DiscardStrategy,
// RescueStrategy, ConcurrencyStrategy and the conflict enumerations
// ConcurrencyConflict and RateLimitConflict, with the copies between their
// objects and the native records. Everything here needs the interpreter lock;
// Python errors are thrown as pybind11 exceptions.
#pragma once

#include <pybind11/pytypes.h>

#include "context/conflicts.hpp"
#include "context/policies.hpp"

namespace tavrin::types {

// The class of a policy type, created on first use and kept for the life of
// the process. Defined for the four strategies and the two conflict enums.
template <class Policy>
pybind11::handle python_class();

template <> pybind11::handle python_class<context::RetryStrategy>();
template <> pybind11::handle python_class<context::DiscardStrategy>();
template <> pybind11::handle python_class<context::RescueStrategy>();
template <> pybind11::handle python_class<context::ConcurrencyStrategy>();
template <> pybind11::handle python_class<context::ConcurrencyConflict>();
template <> pybind11::handle python_class<context::RateLimitConflict>();

// The native copy of an instance of the policy's class: its numbers, and new
// references to its Python objects. Any other object (for a conflict, a plain
// int or a value of the other enum too) raises TypeError naming the class.
template <class Policy>
Policy from_python(pybind11::handle obj);

template <> context::RetryStrategy from_python<context::RetryStrategy>(pybind11::handle obj);
template <> context::DiscardStrategy from_python<context::DiscardStrategy>(pybind11::handle obj);
template <> context::RescueStrategy from_python<context::RescueStrategy>(pybind11::handle obj);
template <> context::ConcurrencyConflict from_python<context::ConcurrencyConflict>(pybind11::handle obj);
template <> context::RateLimitConflict from_python<context::RateLimitConflict>(pybind11::handle obj);

// A new RescueStrategy object with the same exceptions and handler.
pybind11::object to_python(const context::RescueStrategy& strategy);
// The one object of the value that the process has.
pybind11::object to_python(context::ConcurrencyConflict value);
pybind11::object to_python(context::RateLimitConflict value);

}  // namespace tavrin::types
