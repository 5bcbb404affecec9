// The instance properties of ActiveJob. Three are writable (id, executions,
// concurrency_on_conflict); none can be deleted.
#include <cstdint>
#include <optional>
#include <string>

#include "types/job/policy_classes.hpp"
#include "types/support/python_class_support.hpp"
#include "types/job/active_job_object.hpp"
#include "types/job/active_logger.hpp"
#include "types/support/arguments.hpp"
#include "types/support/python_datetime.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// These overloads are picked by the field's type. Each returns a new reference, or null with a
// Python error set.
PyObject* python_value(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
PyObject* python_value(std::int64_t number) { return PyLong_FromLongLong(number); }
PyObject* python_value(std::int32_t number) { return PyLong_FromLong(number); }
// Timestamps become naive datetime objects.
PyObject* python_value(db::Timestamp time) { return naive_datetime(time).release().ptr(); }
PyObject* python_value(context::ConcurrencyConflict value) { return types::to_python(value).release().ptr(); }

// An empty optional gives None; otherwise the inner value goes through the matching overload.
template <class T>
PyObject* python_value(const std::optional<T>& value) {
  if (!value) Py_RETURN_NONE;
  return python_value(*value);
}

// One getter is instantiated per member pointer, reading the field from the object's record.
template <auto Field>
PyObject* get_job_field(PyObject* self, void*) {
  return types::guarded([&] { return python_value(record_of(self).*Field); });
}

// An entry without a setter, so Python assignment to it raises AttributeError.
template <auto Field>
constexpr PyGetSetDef read_only(const char* name) {
  return {name, get_job_field<Field>, nullptr, nullptr, nullptr};
}

PyObject* get_logger(PyObject*, void*) {
  return types::guarded([] { return new_active_logger().release().ptr(); });
}

// --- setters ---------------------------------------------------------------

[[noreturn]] void refuse_deletion(const char* name) {
  types::raise_python_error(PyExc_AttributeError, std::string("can't delete attribute '") + name + "'");
}

// Runs a setter body; 0 on success, -1 with the Python error set otherwise.
template <class Body>
int setter_status(Body&& body) {
  // Any exception from body makes guarded return null, which becomes -1 as CPython's setter
  // protocol expects.
  PyObject* done = types::guarded([&]() -> PyObject* {
    body();
    return Py_None;  // a marker of success, not a new reference
  });
  return done ? 0 : -1;
}

int set_id(PyObject* self, PyObject* value, void*) {
  return setter_status([&] {
    // A null value means `del job.id`, which is always refused.
    if (!value) refuse_deletion("id");
    // None clears the id; any other value must be an int within the int64 range.
    if (value == Py_None) {
      record_of(self).id.reset();
    } else {
      record_of(self).id = bounded_int_argument(value, "id", INT64_MIN, INT64_MAX);
    }
  });
}

int set_executions(PyObject* self, PyObject* value, void*) {
  return setter_status([&] {
    if (!value) refuse_deletion("executions");
    // The range is checked against int32 before narrowing, so the cast never truncates; for
    // example, 2**31 is refused.
    const std::int64_t executions = bounded_int_argument(value, "executions", INT32_MIN, INT32_MAX);
    record_of(self).executions = static_cast<std::int32_t>(executions);
  });
}

int set_concurrency_on_conflict(PyObject* self, PyObject* value, void*) {
  return setter_status([&] {
    if (!value) refuse_deletion("concurrency_on_conflict");
    const py::handle conflict_class = types::python_class<context::ConcurrencyConflict>();
    // The type must match exactly, so instances of subclasses of ConcurrencyConflict are refused
    // too.
    if (reinterpret_cast<PyObject*>(Py_TYPE(value)) != conflict_class.ptr()) {
      types::raise_python_error(PyExc_TypeError, "argument 'value': '" + types::type_qualname(value) +
                                                     "' object cannot be converted to 'ConcurrencyConflict'");
    }
    record_of(self).concurrency_on_conflict = types::from_python<context::ConcurrencyConflict>(value);
  });
}

using core::JobRecord;

}  // namespace

// Three entries have setters. logger builds a new logger on every access.
PyGetSetDef active_job_properties[] = {
    {"id", get_job_field<&JobRecord::id>, set_id, nullptr, nullptr},
    read_only<&JobRecord::queue_name>("queue_name"),
    read_only<&JobRecord::class_name>("class_name"),
    read_only<&JobRecord::arguments>("arguments"),
    read_only<&JobRecord::priority>("priority"),
    {"executions", get_job_field<&JobRecord::executions>, set_executions, nullptr, nullptr},
    read_only<&JobRecord::active_job_id>("active_job_id"),
    read_only<&JobRecord::scheduled_at>("scheduled_at"),
    read_only<&JobRecord::finished_at>("finished_at"),
    read_only<&JobRecord::concurrency_key>("concurrency_key"),
    {"concurrency_on_conflict", get_job_field<&JobRecord::concurrency_on_conflict>, set_concurrency_on_conflict, nullptr,
     nullptr},
    read_only<&JobRecord::created_at>("created_at"),
    read_only<&JobRecord::updated_at>("updated_at"),
    {"logger", get_logger, nullptr, nullptr, nullptr},
    {},
};

}  // namespace tavrin::types
