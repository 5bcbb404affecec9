// Helpers for the Python classes written against the CPython API.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <string_view>

#include <fmt/format.h>

#include "types/support/class_attributes.hpp"
#include "types/support/python_errors.hpp"

namespace tavrin::types {

// A class made once per process, on first use, under the interpreter lock.
class LazyClass {
 public:
  using Make = PyObject* (*)();
  constexpr explicit LazyClass(Make make) : make_(make) {}

  pybind11::handle get() {
    if (!class_) {
      PyObject* made = make_();
      if (!made) throw pybind11::error_already_set();
      // Making a class can run a collection, and with it Python code that
      // may have asked for the same class in the meantime.
      if (class_)
        Py_DECREF(made);
      else
        class_ = made;
    }
    return class_;
  }

 private:
  Make make_;
  PyObject* class_ = nullptr;
};

// METH_KEYWORDS functions travel in the PyCFunction slot of a PyMethodDef.
inline PyCFunction with_keywords(PyCFunctionWithKeywords function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The flags of a method that with_keywords wraps.
inline constexpr int kKeywordMethodFlags = METH_VARARGS | METH_KEYWORDS;

// The error of copying an object of the wrong class out of Python.
[[noreturn]] inline void throw_not_convertible(pybind11::handle obj, std::string_view class_name) {
  throw pybind11::type_error(
      fmt::format("'{}' object cannot be converted to '{}'", types::type_qualname(obj), class_name));
}

}  // namespace tavrin::types
