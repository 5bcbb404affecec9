// The memory layout of an ActiveJob object, shared by the files that build
// the class.
#pragma once

#include <Python.h>

#include "core/job_record.hpp"

namespace tavrin::types {

struct ActiveJobObject {
  PyObject_HEAD
  core::JobRecord record;
};

inline core::JobRecord& record_of(PyObject* self) { return reinterpret_cast<ActiveJobObject*>(self)->record; }

// The instance properties, in the record's field order; null-terminated.
extern PyGetSetDef active_job_properties[];

}  // namespace tavrin::types
