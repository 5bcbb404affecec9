// Written against the CPython API for the exact text signature and the
// per-argument errors.
#include "types/dashboard/asgi_request.hpp"

#include <Python.h>

#include <new>

#include <fmt/format.h>

#include "types/support/arguments.hpp"
#include "types/support/native_object.hpp"
#include "types/support/python_class_support.hpp"
#include "types/support/class_attributes.hpp"
#include "utils/py_ref.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// The pending Python error, its message prefixed with the argument when it
// is a plain TypeError, ValueError or OverflowError (others, such as a
// UnicodeEncodeError, cannot be made from a message and stay as they are).
[[noreturn]] void rethrow_for_argument(const char* name) {
  PyObject* type = nullptr;
  PyObject* message = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &message, &traceback);
  PyErr_NormalizeException(&type, &message, &traceback);
  if (type == PyExc_TypeError || type == PyExc_ValueError || type == PyExc_OverflowError) {
    PyErr_Format(type, "argument '%s': %S", name, message);
    Py_XDECREF(type);
    Py_XDECREF(message);
    Py_XDECREF(traceback);
  } else {
    PyErr_Restore(type, message, traceback);
  }
  throw py::error_already_set();
}

[[noreturn]] void throw_not_convertible(const char* name, PyObject* obj, const char* target) {
  throw py::type_error(
      fmt::format("argument '{}': '{}' object cannot be converted to '{}'", name, types::type_qualname(obj), target));
}

// A str as text; a str that cannot be encoded names the argument too.
std::string request_text(PyObject* obj, const char* name) {
  if (!PyUnicode_Check(obj)) throw_not_convertible(name, obj, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) rethrow_for_argument(name);
  return {data, static_cast<std::size_t>(size)};
}

// A sequence that is not a str.
void require_sequence(PyObject* obj, const char* name) {
  if (PyUnicode_Check(obj)) throw py::type_error(fmt::format("argument '{}': a str cannot be taken as a sequence", name));
  if (!PySequence_Check(obj)) throw_not_convertible(name, obj, "Sequence");
}

// bytes, bytearray or a sequence of integers from 0 to 255.
std::string bytes_argument(PyObject* obj, const char* name) {
  if (PyBytes_Check(obj)) return {PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj))};
  if (PyByteArray_Check(obj)) {
    return {PyByteArray_AS_STRING(obj), static_cast<std::size_t>(PyByteArray_GET_SIZE(obj))};
  }
  require_sequence(obj, name);
  const PyRef bytes = PyRef::steal(PyBytes_FromObject(obj));
  if (!bytes) rethrow_for_argument(name);
  return {PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))};
}

std::vector<std::pair<std::string, std::string>> headers_argument(PyObject* obj) {
  constexpr const char* name = "headers";
  require_sequence(obj, name);
  const PyRef items = PyRef::steal(PySequence_Fast(obj, ""));
  if (!items) rethrow_for_argument(name);
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* pair = PySequence_Fast_GET_ITEM(items.get(), i);
    if (!PyTuple_Check(pair)) throw_not_convertible(name, pair, "tuple");
    if (PyTuple_GET_SIZE(pair) != 2) {
      throw py::value_error(
          fmt::format("argument '{}': expected a tuple of 2 items, got {}", name, PyTuple_GET_SIZE(pair)));
    }
    headers.emplace_back(bytes_argument(PyTuple_GET_ITEM(pair, 0), name),
                         bytes_argument(PyTuple_GET_ITEM(pair, 1), name));
  }
  return headers;
}

PyObject* construct(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    // A base_path given as None is refused, not taken as absent.
    const auto [method, path, query_string, headers, body, base_path] = match_arguments<6>(
        args, kwargs, "AsgiRequest", {"method", "path", "query_string", "headers", "body", "base_path"}, 5, false);
    AsgiRequest request{request_text(method, "method"),
                        request_text(path, "path"),
                        request_text(query_string, "query_string"),
                        headers_argument(headers),
                        bytes_argument(body, "body"),
                        base_path ? request_text(base_path, "base_path") : std::string()};
    return new_native(cls, std::move(request));
  });
}

py::handle asgi_request_class() {
  static types::LazyClass cls([] {
    return make_native_class<AsgiRequest>(
        {.name = "tavrin.AsgiRequest",
         .doc = "AsgiRequest(method, path, query_string, headers, body, base_path=...)\n--\n\n",
         .construct = &construct});
  });
  return cls.get();
}

}  // namespace

void register_asgi_request_class(py::module_& m) { m.attr("AsgiRequest") = asgi_request_class(); }

const AsgiRequest* asgi_request_of(py::handle obj) {
  if (!Py_IS_TYPE(obj.ptr(), reinterpret_cast<PyTypeObject*>(asgi_request_class().ptr()))) return nullptr;
  return &native_value<AsgiRequest>(obj.ptr());
}

}  // namespace tavrin::types
