/*
 * Holds the process-wide logger state, with one lock for the filter and one for output. An
 * admitted event is formatted into a line under the output lock, then captured or written to
 * standard output. replace_filter bumps a generation that Callsite::refresh stores beside its
 * cached answer.
 */
#include "logging/logger.hpp"

#include <pthread.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "logging/logger_state.hpp"
#include "logging/span.hpp"

namespace tavrin::logging {
namespace detail {

LoggerState& logger_state() {
  // Allocated and never freed so it outlives static destruction; the fork handler is registered
  // once, when the state is first created.
  static LoggerState* const state = [] {
    // A forked child logs at once, whatever a parent thread held at fork time.
    ::pthread_atfork(nullptr, nullptr, [] { reset_after_fork(); });
    return new LoggerState;
  }();
  return *state;
}

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // Loops because write may take only part of the line; an interrupted call is retried and any
    // other error drops the rest.
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log output
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void dispatch_event(const Callsite& site, std::span<const Field> fields, fmt::string_view format,
                    fmt::format_args args) {
  std::string message;
  try {
    // Formatted before any lock is taken; a formatting exception yields a placeholder naming its
    // error instead of losing the event.
    message = fmt::vformat(format, args);
  } catch (const std::exception& error) {
    message = fmt::format("<message not formatted: {}>", error.what());
  }
  const Record record{std::chrono::system_clock::now(), site.level(), site.target(), site.line(),
                      message,                          fields,       current_span()};

  auto& state = logger_state();
  std::lock_guard lock(state.output_mutex);
  // Formatting under output_mutex reads a style replace_output_style cannot change midway and
  // keeps each thread's line whole; captured lines get no newline.
  std::string line = format_record(record, state.style);
  if (state.capture) {
    state.capture->push_back(std::move(line));
    return;
  }
  line += '\n';
  write_all(STDOUT_FILENO, line);
}

}  // namespace detail

bool Callsite::refresh() const noexcept {
  auto& state = detail::logger_state();
  std::lock_guard lock(state.filter_mutex);
  const auto generation = detail::filter_generation.load(std::memory_order_relaxed);
  const bool enabled = state.filter.enabled(level_, target_);
  // Bit 0 holds the answer, the higher bits the generation it was computed for, e.g. generation 3
  // and enabled store 7.
  cache_.store((generation << 1) | (enabled ? 1u : 0u), std::memory_order_release);
  return enabled;
}

Filter replace_filter(Filter filter) {
  auto& state = detail::logger_state();
  std::lock_guard lock(state.filter_mutex);
  std::swap(state.filter, filter);
  // Bumped under the filter lock, so a refresh pairs either the old filter with the old generation
  // or the new with the new.
  detail::filter_generation.fetch_add(1, std::memory_order_acq_rel);
  return filter;
}

OutputStyle replace_output_style(OutputStyle style) {
  auto& state = detail::logger_state();
  std::lock_guard lock(state.output_mutex);
  std::swap(state.style, style);
  return style;
}

void flush() {
  // Taking and releasing the lock returns only once any line being written has finished.
  std::lock_guard lock(detail::logger_state().output_mutex);
}

void reset_after_fork() {
  auto& state = detail::logger_state();
  // The old locks may be held by threads that do not exist in the child; never unlock them, replace them.
  new (&state.filter_mutex) std::mutex;
  new (&state.output_mutex) std::mutex;
}

}  // namespace tavrin::logging
