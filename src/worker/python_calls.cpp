/*
 * Keeps the interpreter hooks in process-wide atomics that install_python_calls fills, and routes
 * handler calls and thread naming through them. Until they are installed, each handler call yields
 * an error text that gets logged, and the thread label is "0".
 */
#include "worker/python_calls.hpp"

#include <atomic>

#include "logging/log.hpp"

namespace tavrin::worker {
namespace {

// Atomic function pointers, so installation and reads from different threads need no lock.
std::atomic<std::optional<std::string> (*)(const PyRef&)> g_call_no_args{nullptr};
std::atomic<std::uint64_t (*)()> g_thread_ident{nullptr};

std::optional<std::string> call_handler(const PyRef& handler) {
  const auto call = g_call_no_args.load();
  // A missing hook comes back as an error text, so call_worker_handlers logs it the same way as a
  // raised exception.
  if (!call) return std::string("no Python interpreter to call the handler");
  return call(handler);
}

}  // namespace

void install_python_calls(PythonCalls calls) {
  g_call_no_args.store(calls.call_no_args);
  g_thread_ident.store(calls.thread_ident);
}

// A failing handler does not stop the loop. The event only chooses the wording of the log lines.
void call_worker_handlers(const std::vector<PyRef>& handlers, HandlerEvent event) {
  for (const PyRef& handler : handlers) {
    const std::optional<std::string> error = call_handler(handler);
    if (event == HandlerEvent::Start) {
      if (error)
        TAVRIN_LOG_ERROR("tavrin::worker", "Error calling worker start handler in main loop: {}", *error);
      else
        TAVRIN_LOG_DEBUG("tavrin::worker", "Worker start handler executed successfully in main loop");
    } else if (error) {
      TAVRIN_LOG_ERROR("tavrin::worker", "Error calling worker stop handler in main loop: {}", *error);
    } else {
      TAVRIN_LOG_DEBUG("tavrin::worker", "Worker stop handler executed successfully in main loop");
    }
  }
}

std::string python_thread_label() {
  const auto ident = g_thread_ident.load();
  // The hook is loaded once; when none is installed the label is "0".
  const std::string label = std::to_string(ident ? ident() : 0);
  TAVRIN_LOG_TRACE("tavrin::process", "python thread_id: \"{}\"", label);
  return label;
}

}  // namespace tavrin::worker
