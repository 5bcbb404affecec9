// The Python class Runnable: a copy of a registered job class's description
// with the outputs of the runs made through it. Python cannot create one.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "context/runnable.hpp"

namespace tavrin::types {

void register_runnable_class(pybind11::module_& m);

// A new Runnable object over `runnable`, with no outputs yet.
pybind11::object new_runnable(std::shared_ptr<const context::Runnable> runnable);

}  // namespace tavrin::types
