/*
 * Turns a worker Execution, whether handed over shared or built by a drain as unique, into a new
 * Python Execution object; guarded reports a failure as a set Python error and a null return.
 */
#include "types/client/python_execution.hpp"

#include "client/hand_over.hpp"
#include "types/execution/execution_class.hpp"
#include "types/support/python_errors.hpp"

namespace tavrin::types {

PyObject* execution_object(std::shared_ptr<worker::Execution> execution) {
  // release() passes the new reference on to the caller, which owns it from then on.
  return types::guarded([&] { return wrap_execution(std::move(execution)).release().ptr(); });
}

PyObject* drained_execution_object(std::unique_ptr<worker::Execution> execution) {
  return types::guarded([&] { return wrap_execution(std::move(execution)).release().ptr(); });
}

}  // namespace tavrin::types
