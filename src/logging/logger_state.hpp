// The logger's mutable process-wide state (internal).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logging/filter.hpp"
#include "logging/format.hpp"

namespace tavrin::logging::detail {

struct LoggerState {
  std::mutex filter_mutex;
  Filter filter;

  std::mutex output_mutex;
  OutputStyle style;
  // While set, lines are collected here instead of written to standard output.
  std::vector<std::string>* capture = nullptr;
};

// Never destroyed, so threads still logging during exit find it intact.
LoggerState& logger_state();

}  // namespace tavrin::logging::detail
