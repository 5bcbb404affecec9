// The Python-side preparation shared by the single and the bulk enqueue:
// class name, queue and priority of a call, its concurrency constraint and its
// job document. Everything here runs with the interpreter lock held; failures
// are thrown as the Python errors the enqueue raises.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pytypes.h>

#include "context/app_context.hpp"
#include "context/conflicts.hpp"
#include "core/job_document.hpp"

namespace tavrin::types {

// The class's __qualname__ as text.
std::string job_class_name(pybind11::handle cls);

// The queue the class declares (`queue`, else `queue_as`): a str as it is; a
// callable called with the call's arguments minus the enqueue options, whose
// empty result means "default"; "default" when neither is declared.
std::string resolve_class_queue(pybind11::handle cls, pybind11::handle args, pybind11::handle kwargs);

struct JobConcurrency {
  std::optional<std::string> key;
  std::optional<std::int32_t> limit;
  context::ConcurrencyConflict on_conflict = context::ConcurrencyConflict::Block;
};

// What the class's registration says about one call: a key only for a class
// listed with concurrency control, its `concurrency_key` called with the
// call's arguments minus the enqueue options, as the queue callable is. When its registration cannot be read the
// single enqueue fails ("Failed to get runnable: {}") and the bulk enqueue
// goes on without concurrency data (`skip_unreadable`). A failing
// `concurrency_key` is RuntimeError "Failed to get concurrency info: {}".
JobConcurrency resolve_concurrency(const context::AppContext& ctx, const std::string& class_name,
                                   pybind11::handle args, pybind11::handle kwargs, bool skip_unreadable);

// The call document (core/job_document.hpp) of the call's arguments (keyword
// arguments, minus the enqueue options, in a trailing marked object). `kwargs`
// is a dict or None. ValueError "Failed to serialize job data: {}" for text
// that is not UTF-8.
std::string job_document(pybind11::handle args, pybind11::handle kwargs, const core::CallDocumentFields& fields);

// The value under `key` of a dict of options; errors while reading count as
// absent (null).
PyObject* dict_option(pybind11::handle options, const char* key);
// An option's value when it is a str; empty for any other value.
std::optional<std::string> text_option(PyObject* value);
// The time since `since` as the enqueue log lines show it: 1.5ms, 250µs.
std::string elapsed_text(std::chrono::steady_clock::time_point since);

}  // namespace tavrin::types
