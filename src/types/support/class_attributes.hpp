// Reading the queue and priority that a Python job class declares. Both have
// two spellings (queue or queue_as, priority or queue_with_priority); an
// attribute that is absent is told apart from one of the wrong type, and the
// instance attributes of the native job base class, which a subclass sees as
// getset descriptors, count as absent for the priority. Callers hold the
// interpreter lock; Python errors are thrown as pybind11 exceptions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pybind11/pytypes.h>

#include "utils/py_ref.hpp"

namespace tavrin::types {

// The __qualname__ of the object's type ("str", "getset_descriptor");
// "<unknown>" when it cannot be read as text.
std::string type_qualname(pybind11::handle obj);

// The class's own __qualname__ ("Outer.Inner"); "<class>" when missing or not text.
std::string class_qualname(pybind11::handle cls);

// The attribute as getattr reads it (inherited ones included); empty when
// there is none, as hasattr() tells. Other lookup errors propagate.
std::optional<pybind11::object> declared_attribute(pybind11::handle cls, const char* name);

struct QueueDeclaration {
  PyRef value;
  std::string_view attribute;  // "queue" or "queue_as"
};

// The value of `queue`, else of `queue_as`, whatever its type; empty when
// neither is declared. Errors other than AttributeError propagate.
std::optional<QueueDeclaration> lookup_class_queue(pybind11::handle cls);

// The declared queue as text; TypeError "{class}.{attribute} must be str, got {type}" otherwise.
std::string extract_queue_name_attr(pybind11::handle cls, pybind11::handle value, std::string_view attribute);

// The value of `priority`, else of `queue_with_priority`; empty when neither
// is declared. Once a spelling is declared its value must be an int of 32
// bits: TypeError "{class}.{attribute} must be int, got {type}" otherwise.
std::optional<std::int32_t> extract_class_priority(pybind11::handle cls);

// An integer (an int, or an object with __index__) within the signed 32-bit
// range; empty for anything else.
std::optional<std::int32_t> int32_of(PyObject* value);

}  // namespace tavrin::types
