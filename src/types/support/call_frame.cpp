/*
 * Turns the results of released work into new Python references, one overload per result type;
 * names become a list of str.
 */
#include "types/support/call_frame.hpp"

#include <pybind11/pybind11.h>

namespace tavrin::types {

PyObject* to_python(bool value) { return PyBool_FromLong(value); }

PyObject* to_python(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyObject* to_python(std::int64_t value) { return PyLong_FromLongLong(value); }

PyObject* to_python(const std::vector<std::string>& names) {
  pybind11::list list;
  for (const auto& name : names) list.append(pybind11::str(name));
  // release() hands the list's reference to the caller.
  return list.release().ptr();
}

}  // namespace tavrin::types
