// The two row records that Python code sees: a jobs row as TavrinJob and a
// claimed-executions row as TavrinClaimedExecution. Python cannot create
// either; each object holds its own copy of a record. The classes are created
// once per process, on first use. Callers hold the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include "entities/tavrin_claimed_executions.hpp"
#include "entities/tavrin_jobs.hpp"

namespace tavrin::types {

// Binds TavrinJob, then TavrinClaimedExecution.
void register_row_classes(pybind11::module_& m);

// A new TavrinJob holding a copy of `job`; it shows none of its fields.
pybind11::object new_tavrin_job(const entities::tavrin_jobs::Model& job);
// The record of a TavrinJob object; nullptr for any other object.
entities::tavrin_jobs::Model* tavrin_job_of(pybind11::handle obj);

// A new TavrinClaimedExecution holding a copy of `claimed`; Python reads its
// `id` and `job_id`.
pybind11::object new_claimed_execution(const entities::tavrin_claimed_executions::Model& claimed);

}  // namespace tavrin::types
