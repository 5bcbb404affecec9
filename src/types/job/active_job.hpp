// ActiveJob: the base class of every Python job class, and the record type
// that enqueueing hands back. Each object owns one core::JobRecord, set up by
// the class's tp_new, so subclasses with any __init__ have it too; its fields
// are real getset descriptors. Everything here needs the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include "core/job_record.hpp"

namespace tavrin::types {

// Binds the class as the module attribute ActiveJob.
void register_active_job_class(pybind11::module_& m);

// The class, made on first use.
pybind11::handle active_job_class();

// A new object of ActiveJob itself (never a subclass) owning `record`.
pybind11::object new_active_job(core::JobRecord record);

// The record inside an ActiveJob or subclass instance, living as long as the
// object; TypeError "'{type}' object cannot be converted to 'ActiveJob'"
// (as pybind11::error_already_set) for anything else.
core::JobRecord& job_record_of(pybind11::handle obj);

// What ActiveJob() starts from: queue "default", arguments "[]", due at `now`.
core::JobRecord default_job_record(db::Timestamp now);

}  // namespace tavrin::types
