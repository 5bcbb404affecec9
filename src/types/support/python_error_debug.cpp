/*
 * Turns Python objects and the pending exception into log text. repr_text never fails, because it
 * replaces a failing repr with a placeholder. take_python_error_debug fetches and clears the
 * error, normalizes it, and formats each part with repr_text.
 */
#include "types/support/python_error_debug.hpp"

#include <fmt/format.h>

#include "utils/py_ref.hpp"

namespace tavrin::types {

std::string repr_text(PyObject* obj) {
  const PyRef repr = PyRef::steal(PyObject_Repr(obj));
  // Converting the repr to UTF-8 can fail too, and both failures fall to the placeholder with the
  // error cleared.
  const char* text = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
  if (!text) {
    PyErr_Clear();
    return "<unprintable object>";
  }
  return text;
}

std::string take_python_error_debug() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing turns a lazily set error (a type plus a string) into an instance, so the value
  // reads ValueError('boom') rather than the raw string.
  PyErr_NormalizeException(&type, &value, &traceback);
  // From here the three references are owned and released on every path, including a throw from
  // formatting.
  const PyRef type_ref = PyRef::steal(type);
  const PyRef value_ref = PyRef::steal(value);
  const PyRef traceback_ref = PyRef::steal(traceback);
  const std::string traceback_text = traceback ? fmt::format("Some({})", repr_text(traceback)) : "None";
  return fmt::format("PyErr {{ type: {}, value: {}, traceback: {} }}", type ? repr_text(type) : "None",
                     value ? repr_text(value) : "None", traceback_text);
}

}  // namespace tavrin::types
