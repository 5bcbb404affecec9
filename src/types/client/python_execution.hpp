// The Python Execution objects the worker bridge hands to Python threads.
#pragma once

#include <Python.h>

#include <memory>

#include "worker/execution.hpp"
#include "worker/worker.hpp"

namespace tavrin::types {

// A new Python Execution for a job the worker's pick operation handed over;
// null with the Python error set when it cannot be made. The interpreter lock is held.
PyObject* execution_object(std::shared_ptr<worker::Execution> execution);

// The same for an Execution built by a drain.
PyObject* drained_execution_object(std::unique_ptr<worker::Execution> execution);

}  // namespace tavrin::types
