/*
 * Swaps the logger's capture target, style and filter for the capture's lifetime and restores the
 * saved values on destruction, so nested captures unwind correctly when destroyed in reverse
 * order.
 */
#include "logging/capture.hpp"

#include "logging/logger.hpp"
#include "logging/logger_state.hpp"

namespace tavrin::logging {

LogCapture::LogCapture(Filter filter, OutputStyle style) {
  auto& state = detail::logger_state();
  {
    std::lock_guard lock(state.output_mutex);
    // The capture target and style are swapped together under output_mutex.
    previous_capture_ = std::exchange(state.capture, &lines_);
    previous_style_ = std::exchange(state.style, style);
  }
  previous_filter_ = replace_filter(std::move(filter));
}

LogCapture::~LogCapture() {
  // The destructor restores state in the reverse of the constructor's order.
  replace_filter(std::move(previous_filter_));
  auto& state = detail::logger_state();
  std::lock_guard lock(state.output_mutex);
  state.capture = previous_capture_;
  state.style = previous_style_;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(detail::logger_state().output_mutex);
  // Returns a copy taken under the mutex that guards the capture.
  return lines_;
}

}  // namespace tavrin::logging
