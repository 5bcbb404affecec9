// pybind11 registers a C++ class once per process; a later initialisation of
// the module binds the class made the first time.
#pragma once

#include <typeinfo>

#include <pybind11/pybind11.h>

namespace tavrin::types {

// Binds the existing class of T under `name`; false when there is none yet.
template <class T>
bool bind_existing_class(pybind11::module_& m, const char* name) {
  const pybind11::handle existing = pybind11::detail::get_type_handle(typeid(T), false);
  if (!existing) return false;
  m.attr(name) = existing;
  return true;
}

}  // namespace tavrin::types
